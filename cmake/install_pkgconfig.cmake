# Part of cmake --install: writes vorad32.pc for the prefix being installed to and installs it.
# Each install (prefix and DESTDIR) writes a file of its own, so that installs of one build tree
# can run at once.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${VORAD_PC_${dir}}")
    set(VORAD_PC_${dir}_VALUE "${VORAD_PC_${dir}}")
  else()
    set(VORAD_PC_${dir}_VALUE "\${prefix}/${VORAD_PC_${dir}}")
  endif()
endforeach()
set(VORAD_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
configure_file("${VORAD_PC_TEMPLATE}" "${VORAD_PC_WORK}/${key}/vorad32.pc" @ONLY)
if(IS_ABSOLUTE "${VORAD_PC_LIBDIR}")
  set(destination "${VORAD_PC_LIBDIR}/pkgconfig")
else()
  set(destination "${CMAKE_INSTALL_PREFIX}/${VORAD_PC_LIBDIR}/pkgconfig")
endif()
file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${VORAD_PC_WORK}/${key}/vorad32.pc")
