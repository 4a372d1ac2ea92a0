# Set-up of the 32-bit Windows cross build, read right after project() when
# cmake/toolchain-mingw32.cmake is the toolchain file:
#   - operator DLLs export GetOperatorInfo @1 and nothing else (operator.def);
#   - each host DLL exports the functions of its module-definition file, listlib
#     by ordinal only, so that the plug-ins import the list calls by ordinal;
#   - nlohmann-json and GoogleTest come from cmake/win32/packages;
#   - programs run under Wine (scripts/wine-run) with a prefix in the build tree,
#     and tests are listed when ctest runs rather than at build time.
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(CG_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR})

set(CG_WIN32_OPERATOR_DEF ${CG_WIN32_DIR}/operator.def)

set(nlohmann_json_DIR ${CG_WIN32_DIR}/packages/nlohmann_json CACHE PATH
    "nlohmann-json for the cross build" FORCE)
set(GTest_DIR ${CG_WIN32_DIR}/packages/GTest CACHE PATH
    "GoogleTest for the cross build" FORCE)

set(CG_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
    "Wine prefix the cross-built programs run in")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/wine-run ${CG_WINEPREFIX})
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# The layouts the 32-bit host expects are checked by static assertions that
# only hold with 4-byte pointers; a toolchain that builds something else is
# refused here rather than by a hundred failing assertions.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "the win32 cross build needs a 32-bit target (pointer size ${CMAKE_SIZEOF_VOID_P})")
endif()

# Standard streams in binary mode for every program (binary_stdio.c).
add_library(cg_win32_stdio OBJECT ${CG_WIN32_DIR}/binary_stdio.c)

# Every executable target of a directory and its subdirectories.
function(cg_win32_executables dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cg_win32_executables(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# After the whole tree is read: module-definition files for the host DLLs,
# binary standard streams for the programs.
function(cg_win32_finish)
  foreach(lib oplib oplibcommon fxlib titlelib listlib logger)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "host library ${lib} is missing from the cross build")
    endif()
    target_sources(${lib} PRIVATE ${CG_WIN32_DIR}/${lib}.def)
  endforeach()
  # A link map beside each plug-in names the framework members the link took,
  # for the import check of scripts/test-win32.
  get_property(operators GLOBAL PROPERTY CG_OPERATORS)
  foreach(m IN LISTS operators)
    target_link_options(cg_${m} PRIVATE "-Wl,-Map=$<TARGET_FILE_DIR:cg_${m}>/cg_${m}.map")
  endforeach()
  cg_win32_executables(${CMAKE_SOURCE_DIR} programs)
  foreach(t IN LISTS programs)
    target_sources(${t} PRIVATE $<TARGET_OBJECTS:cg_win32_stdio>)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL cg_win32_finish)
