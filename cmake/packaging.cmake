# cpack: on Linux three Debian packages, one per install component, with their debug information in
# -dbgsym packages beside them; for Windows one zip of the stripped DLL, import library, .def,
# header, CMake package and vorad-scan.exe, with each binary's debug information in a .debug file
# beside it. Configure with -DCMAKE_INSTALL_PREFIX=/usr for the Debian layout.
set(VORAD_PACKAGE_CONTACT "The VORAD32 developers" CACHE STRING
    "Maintainer of the packages (Debian's Maintainer field: name <address>)")
set(VORAD_PACKAGE_RELEASE 1 CACHE STRING "The packages' own revision (Debian: version-revision)")

set(CPACK_PACKAGE_NAME vorad32)
set(CPACK_PACKAGE_VENDOR "The VORAD32 developers")
set(CPACK_PACKAGE_CONTACT "${VORAD_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime development tools)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vorad32-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_VORAD_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_VORAD_STRIP ${CMAKE_STRIP})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/split_debug_info.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORAD_PACKAGE_RELEASE})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # The library's package records which package provides libvorad32.so.0, from which version on.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
  set(CPACK_DEBIAN_TOOLS_DEBUGINFO_PACKAGE ON)

  # Each package's copyright file, in the folder named after it.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_copyright.cmake)
  set(CPACK_VORAD_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

  # Descriptions: the synopsis, then the text that all three share, then the package's own. A
  # summary other than CPack's default would come in front of each synopsis.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
  string(CONCAT about
    "VORAD32 finds network printers on IPv4 networks: it probes every candidate\n"
    "address of the hosts and networks that it is given with a UDP datagram to\n"
    "port 9200 and reports each device that answers, optionally with its name.\n\n")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvorad32-${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "network printer discovery on IPv4 networks (library)\n${about}"
    "This package holds the shared library.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvorad32-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "network printer discovery on IPv4 networks (development files)\n${about}"
    "This package holds the header vorad32.h, the link library, the CMake package\n"
    "(find_package(vorad32), target vorad32::vorad32) and the pkg-config file.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vorad32-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
  set(simulator ".")
  if(VORAD_PACKAGE_SIMULATOR)
    string(CONCAT simulator ", and vorad-printer-sim, which\n"
                            "plays printers on local addresses for tests and demos.")
  endif()
  string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "network printer discovery on IPv4 networks (command-line tools)\n${about}"
    "This package holds vorad-scan, which searches hosts, ranges and networks for\n"
    "printers and lists them as text or JSON lines${simulator}")

  # The libraries that the binaries load, from dpkg-shlibdeps where dpkg-dev is installed; else
  # the C and C++ runtimes of the release that the build is made on.
  find_program(VORAD_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VORAD_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The tools load the library of the package beside theirs, which the Depends names already.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  else()
    set(runtimes "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)")
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${runtimes}")
    set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${runtimes}")
  endif()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/python_package.cmake)
include(CPack)

cpack_add_component(runtime DISPLAY_NAME "Library")
cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
cpack_add_component(tools DISPLAY_NAME "Tools" DEPENDS runtime)
