# nlohmann-json for the cross build. The library is header-only; the cross
# compiler sees only its own directory, through a symlink in the build tree,
# never the build machine's /usr/include as a whole.
include(${CMAKE_CURRENT_LIST_DIR}/nlohmann_jsonConfigVersion.cmake)

if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_cg_json_root ${CMAKE_BINARY_DIR}/cross-include/nlohmann_json)
  if(NOT EXISTS ${_cg_json_root}/nlohmann/json.hpp)
    file(MAKE_DIRECTORY ${_cg_json_root})
    file(CREATE_LINK ${CG_WIN32_NLOHMANN_JSON_DIR} ${_cg_json_root}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_cg_json_root})
  unset(_cg_json_root)
endif()
set(nlohmann_json_FOUND TRUE)
