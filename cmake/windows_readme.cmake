# Run by cpack before the zip is made: README.txt at the top of the zip, from its template, with
# vorad-scan's options as the zip's vorad-scan.exe prints them (under the build's emulator, Wine,
# in a cross build), in Windows line ends.
set(scan "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/bin/vorad-scan.exe")
execute_process(COMMAND ${CPACK_VORAD_EMULATOR} "${scan}" --help RESULT_VARIABLE rc
                OUTPUT_VARIABLE VORAD_SCAN_HELP ERROR_VARIABLE error)
if(NOT rc EQUAL 0 OR NOT VORAD_SCAN_HELP)
  message(FATAL_ERROR "README.txt needs the options of ${scan}, whose --help failed: ${error}")
endif()
string(REPLACE "\r" "" VORAD_SCAN_HELP "${VORAD_SCAN_HELP}")
string(STRIP "${VORAD_SCAN_HELP}" VORAD_SCAN_HELP)
set(VORAD_VERSION ${CPACK_PACKAGE_VERSION})
set(VORAD_VERSION_MAJOR_MINOR ${CPACK_VORAD_VERSION_MAJOR_MINOR})
file(READ "${CPACK_VORAD_README_TEMPLATE}" text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/README.txt" "${text}")
