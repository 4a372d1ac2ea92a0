# cg_add_operator(<module>) builds operators/cg_<module>/src/<module>.cpp:
#   cg_<module>_obj  the module's object code, which tests link in-process;
#   cg_<module>      the plug-in (cg_<module>.so / cg_<module>.dll), exporting
#                    GetOperatorInfo and nothing else.
set(CG_HOST_LIBRARIES oplib oplibcommon fxlib titlelib listlib logger)

function(cg_add_operator module)
  set(dir ${PROJECT_SOURCE_DIR}/operators/cg_${module})
  add_library(cg_${module}_obj OBJECT ${dir}/src/${module}.cpp)
  target_link_libraries(cg_${module}_obj PUBLIC cgframework)
  set_target_properties(cg_${module}_obj PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(cg_${module} SHARED $<TARGET_OBJECTS:cg_${module}_obj>)
  target_link_libraries(cg_${module} PRIVATE cgframework ${CG_HOST_LIBRARIES})
  set_target_properties(cg_${module} PROPERTIES PREFIX "" OUTPUT_NAME cg_${module}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    target_link_options(cg_${module} PRIVATE -static-libgcc -static-libstdc++
                        -Wl,--exclude-all-symbols)
    if(CG_WIN32_OPERATOR_DEF)
      target_sources(cg_${module} PRIVATE ${CG_WIN32_OPERATOR_DEF})
    endif()
  else()
    set_target_properties(cg_${module} PROPERTIES BUILD_RPATH "$ORIGIN")
    # (Not in the fuzz build: its sanitizer runtime lives in the program.)
    if(NOT CG_FUZZ)
      target_link_options(cg_${module} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY CG_OPERATORS ${module})
endfunction()
