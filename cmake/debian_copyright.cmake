# Run by cpack before the Debian packages are made: each package carries the licence as
# usr/share/doc/PACKAGE/copyright.
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} name)
  set(dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(dir "${dir}/share/doc/${CPACK_DEBIAN_${name}_PACKAGE_NAME}")
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${CPACK_VORAD_LICENSE}" "${dir}/copyright")
endforeach()
