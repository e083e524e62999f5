# cpack: on Linux one Debian package per install component, with the debug information of the
# binaries in -dbgsym packages beside them; for Windows one zip of the stripped DLL, import library,
# .def, header, CMake package, vorad-scan.exe and README.txt, with each binary's debug information
# in a .debug file beside it. Configure with -DCMAKE_INSTALL_PREFIX=/usr for the Debian layout.
set(VORAD_PACKAGE_CONTACT "The VORAD32 developers <vorad32@example.org>" CACHE STRING
    "Maintainer of the packages (Debian's Maintainer field: name <address>)")
set(VORAD_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}" CACHE STRING
    "The project's web page (Debian's Homepage field)")
set(VORAD_PACKAGE_RELEASE 1 CACHE STRING "The packages' own revision (Debian: version-revision)")

set(CPACK_PACKAGE_NAME vorad32)
set(CPACK_PACKAGE_VENDOR "The VORAD32 developers")
set(CPACK_PACKAGE_CONTACT "${VORAD_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VORAD_PACKAGE_HOMEPAGE}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL)

if(WIN32)
  set(CPACK_COMPONENTS_ALL runtime development tools)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vorad32-${PROJECT_VERSION}-win32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_VORAD_OBJCOPY ${CMAKE_OBJCOPY})
  set(CPACK_VORAD_STRIP ${CMAKE_STRIP})
  set(CPACK_VORAD_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(CPACK_VORAD_README_TEMPLATE ${PROJECT_SOURCE_DIR}/doc/windows-readme.txt.in)
  set(CPACK_VORAD_VERSION_MAJOR_MINOR ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake
                              ${PROJECT_SOURCE_DIR}/cmake/split_debug_info.cmake)
  include(CPack)
  cpack_add_component(runtime DISPLAY_NAME "Library")
  cpack_add_component(development DISPLAY_NAME "Development files" DEPENDS runtime)
  cpack_add_component(tools DISPLAY_NAME "Tools" DEPENDS runtime)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE vorad32)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORAD_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Descriptions: the synopsis comes from each package; a summary other than CPack's default would
# come in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
string(CONCAT vorad_about
  "VORAD32 finds network printers on IPv4 networks: it probes every candidate\n"
  "address of the hosts and networks that it is given with a UDP datagram to\n"
  "port 9200 and reports each device that answers, optionally with its name.\n\n")

# vorad_debian_package(COMPONENT NAME name SECTION section [MULTI_ARCH same|foreign|allowed]
#                      [ARCHITECTURE all] [DEBUG_INFO] [DEPENDS component...]
#                      SYNOPSIS text DESCRIPTION text...)
# One Debian package of the install component COMPONENT. Its description is the synopsis, the
# text that all packages share, then its own. A package of the components it DEPENDS on is
# required at the same version. DEBUG_INFO puts its binaries' debug information into a -dbgsym
# package.
macro(vorad_debian_package component)
  cmake_parse_arguments(arg "DEBUG_INFO" "NAME;SECTION;MULTI_ARCH;ARCHITECTURE;SYNOPSIS"
                        "DEPENDS;DESCRIPTION" ${ARGN})
  string(TOUPPER ${component} vorad_c)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  set(CPACK_DEBIAN_${vorad_c}_PACKAGE_NAME ${arg_NAME})
  set(CPACK_DEBIAN_${vorad_c}_PACKAGE_SECTION ${arg_SECTION})
  string(CONCAT CPACK_DEBIAN_${vorad_c}_DESCRIPTION "${arg_SYNOPSIS}\n${vorad_about}"
                ${arg_DESCRIPTION})
  # CPack has no field for Multi-Arch: debian_control.cmake adds it once the package is made.
  set(CPACK_VORAD_${vorad_c}_MULTI_ARCH ${arg_MULTI_ARCH})
  if(arg_ARCHITECTURE)
    set(CPACK_DEBIAN_${vorad_c}_PACKAGE_ARCHITECTURE ${arg_ARCHITECTURE})
  endif()
  if(arg_DEBUG_INFO)
    set(CPACK_DEBIAN_${vorad_c}_DEBUGINFO_PACKAGE ON)
  endif()
  set(vorad_${component}_depends ${arg_DEPENDS})
endmacro()

set(vorad_major ${PROJECT_VERSION_MAJOR})
vorad_debian_package(runtime NAME libvorad32-${vorad_major} SECTION libs MULTI_ARCH same
  DEBUG_INFO
  SYNOPSIS "network printer discovery on IPv4 networks (library)"
  DESCRIPTION "This package holds the shared library.")
vorad_debian_package(development NAME libvorad32-dev SECTION libdevel MULTI_ARCH same
  DEPENDS runtime
  SYNOPSIS "network printer discovery on IPv4 networks (development files)"
  DESCRIPTION
    "This package holds the header vorad32.h, the link library, the CMake package\n"
    "(find_package(vorad32), target vorad32::vorad32) and the pkg-config file.")
set(vorad_simulator ".")
if(VORAD_PACKAGE_SIMULATOR)
  string(CONCAT vorad_simulator ", and vorad-printer-sim, which\n"
                                "plays printers on local addresses for tests and demos.")
endif()
vorad_debian_package(tools NAME vorad32-tools SECTION net MULTI_ARCH foreign DEBUG_INFO
  DEPENDS runtime
  SYNOPSIS "network printer discovery on IPv4 networks (command-line tools)"
  DESCRIPTION
    "This package holds vorad-scan, which searches hosts, ranges and networks for\n"
    "printers and lists them as text or JSON lines${vorad_simulator}")

# The library's package records which package provides libvorad32.so.0, from which version on,
# in a shlibs file and, symbol by symbol, in a symbols file. ldconfig runs from dpkg's trigger:
# debian_control.cmake takes out the maintainer scripts by which CPack would call it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/vorad32.map vorad_map REGEX "^    [A-Za-z]+;$")
list(TRANSFORM vorad_map REPLACE "^ +([A-Za-z]+);$" " \\1@VORAD32_0 ${PROJECT_VERSION}")
list(PREPEND vorad_map "libvorad32.so.${vorad_major} libvorad32-${vorad_major} #MINVER#"
     "* Build-Depends-Package: libvorad32-dev" " VORAD32_0@VORAD32_0 ${PROJECT_VERSION}")
list(JOIN vorad_map "\n" vorad_map)
set(vorad_control ${PROJECT_BINARY_DIR}/debian-control)
file(WRITE ${vorad_control}/runtime/symbols "${vorad_map}\n")
file(WRITE ${vorad_control}/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${vorad_control}/runtime/symbols ${vorad_control}/runtime/triggers)

# Each package's doc folder, named after it, with the machine-readable copyright, the Debian and
# the upstream changelog; compressed man pages.
find_program(VORAD_GZIP gzip REQUIRED)
set(CPACK_VORAD_GZIP ${VORAD_GZIP})
set(CPACK_VORAD_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VORAD_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(CPACK_VORAD_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_VORAD_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_package_files.cmake)
find_program(VORAD_DPKG_DEB dpkg-deb)
set(CPACK_VORAD_DPKG_DEB ${VORAD_DPKG_DEB})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_control.cmake)

# The libraries that the binaries load, from dpkg-shlibdeps where dpkg-dev is installed; else the
# C and C++ runtimes of the release that the build is made on.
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

include(${PROJECT_SOURCE_DIR}/cmake/python_package.cmake)
include(CPack)

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  cpack_add_component(${component} DEPENDS ${vorad_${component}_depends})
endforeach()
