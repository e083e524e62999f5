# The Python module (pure Python over the library with ctypes) in its own install component,
# python, which the Linux packages ship as python3-vorad32. Included before CPack is.
if(WIN32)
  return()
endif()
set(VORAD_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Where the Python module is installed, below the prefix (Debian's folder for /usr)")
install(FILES python/vorad32/__init__.py python/vorad32/__main__.py
        DESTINATION ${VORAD_PYTHON_INSTALL_DIR}/vorad32 COMPONENT python)

vorad_debian_package(python NAME python3-vorad32 SECTION python MULTI_ARCH foreign
  ARCHITECTURE all DEPENDS runtime
  SYNOPSIS "network printer discovery on IPv4 networks (Python module)"
  DESCRIPTION
    "This package holds the module vorad32, which runs a search on a thread of its\n"
    "own and yields the devices that it finds, as in\n"
    "for device in vorad32.search(['10.0.0.0/24'], names=True).")
set(CPACK_COMPONENT_PYTHON_DISPLAY_NAME "Python module")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS python3)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/python/debian/postinst ${PROJECT_SOURCE_DIR}/python/debian/prerm)
