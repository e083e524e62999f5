# Run by cpack before the zip is made: every Windows binary of the staged tree keeps its debug
# information in FILE.debug beside it, and is stripped, with a link to that file.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.dll"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.exe")
if(NOT binaries)
  message(FATAL_ERROR "no DLL or program in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(binary IN LISTS binaries)
  get_filename_component(dir "${binary}" DIRECTORY)
  get_filename_component(name "${binary}" NAME)
  foreach(step "${CPACK_VORAD_OBJCOPY};--only-keep-debug;${name};${name}.debug"
               "${CPACK_VORAD_STRIP};--strip-all;${name}"
               "${CPACK_VORAD_OBJCOPY};--add-gnu-debuglink=${name}.debug;${name}")
    execute_process(COMMAND ${step} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${step} failed for ${binary}")
    endif()
  endforeach()
endforeach()
