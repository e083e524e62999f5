# The Python module (pure Python over the library with ctypes) in its own install component,
# python, which the Linux packages ship as python3-vorad32. Included before CPack is.
if(WIN32)
  return()
endif()
set(VORAD_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module is installed, below the prefix (Debian's folder for /usr)")
install(FILES python/vorad32/__init__.py python/vorad32/__main__.py DESTINATION ${VORAD_PYTHON_INSTALL_DIR}/vorad32
        COMPONENT python)

list(APPEND CPACK_COMPONENTS_ALL python)
set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python module")
# The component dependency makes the package depend on the library of the same version.
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-vorad32)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/python/debian/postinst ${PROJECT_SOURCE_DIR}/python/debian/prerm)
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
  "network printer discovery on IPv4 networks (Python module)\n${about}"
  "This package holds the module vorad32, which runs a search on a thread of its\n"
  "own and yields the devices that it finds, as in\n"
  "for device in vorad32.search(['10.0.0.0/24'], names=True).")
