# The web build runs the build-time tools of a native build (make web builds them first in
# build/): their outputs are the same bytes whichever build makes them.
set(QVX_HOST_TOOLS_DIR "${CMAKE_SOURCE_DIR}/build/tools" CACHE PATH
    "The tools/ folder of a native build, whose tools make the program's data")
foreach(tool embed crunch modbuild logogen showassets sbgain)
  set(_tool_path ${QVX_HOST_TOOLS_DIR}/${tool}/${tool})
  if(NOT EXISTS ${_tool_path})
    message(FATAL_ERROR "${_tool_path} is missing: build the native tools first "
                        "(cmake --build build --target ${tool}; make web does it)")
  endif()
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${_tool_path}
                                           CROSSCOMPILING_EMULATOR "")
endforeach()
