# cmake --install: the library, its header, the CMake package, the pkg-config file (Linux) and the
# tools, in three components that the packages follow: runtime (the library and the licence),
# development (header, link library, CMake package, pkg-config file) and tools.
include(CMakePackageConfigHelpers)

install(TARGETS vorad32 EXPORT vorad32Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES include/vorad32.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS vorad-scan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

if(WIN32)
  install(FILES src/vorad32.def DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME VORAD32.def
          COMPONENT development)
else()
  install(FILES doc/vorad-scan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  install(FILES doc/vorad-scan.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME vorad-scan
          COMPONENT tools)
  if(VORAD_PACKAGE_SIMULATOR)
    install(TARGETS vorad-printer-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    install(FILES doc/vorad-printer-sim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()

  # The file names the prefix of the install itself (cmake --install --prefix, the package's /usr),
  # so it is made when installing. A staged tree is read with PKG_CONFIG_SYSROOT_DIR.
  install(CODE "
    set(VORAD_PC_TEMPLATE [[${PROJECT_SOURCE_DIR}/cmake/vorad32.pc.in]])
    set(VORAD_PC_WORK [[${PROJECT_BINARY_DIR}/pkgconfig]])
    set(VORAD_PC_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
    set(VORAD_PC_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
    set(PROJECT_DESCRIPTION [[${PROJECT_DESCRIPTION}]])
    set(PROJECT_VERSION [[${PROJECT_VERSION}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake]])"
    COMPONENT development)
endif()

# One CMake package for both platforms, found as vorad32 and as VORAD32 (package names are
# case-sensitive where file names are): the same files under both names, in the install and in
# the build tree, whose package imports the library of the build (-Dvorad32_DIR=build-folder).
set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vorad32)
install(EXPORT vorad32Targets NAMESPACE vorad32:: DESTINATION ${config_dir} COMPONENT development)
export(EXPORT vorad32Targets NAMESPACE vorad32:: FILE ${PROJECT_BINARY_DIR}/vorad32Targets.cmake)
set(install_config ${PROJECT_BINARY_DIR}/install-config)
configure_package_config_file(cmake/vorad32Config.cmake.in ${install_config}/vorad32Config.cmake
  INSTALL_DESTINATION ${config_dir})
configure_package_config_file(cmake/vorad32Config.cmake.in ${PROJECT_BINARY_DIR}/vorad32Config.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vorad32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
file(COPY_FILE ${PROJECT_BINARY_DIR}/vorad32ConfigVersion.cmake
     ${install_config}/vorad32ConfigVersion.cmake ONLY_IF_DIFFERENT)
foreach(file Config ConfigVersion)
  file(COPY_FILE ${PROJECT_BINARY_DIR}/vorad32${file}.cmake
       ${PROJECT_BINARY_DIR}/VORAD32${file}.cmake ONLY_IF_DIFFERENT)
endforeach()
foreach(name vorad32 VORAD32)
  install(FILES ${install_config}/vorad32Config.cmake DESTINATION ${config_dir}
          RENAME ${name}Config.cmake COMPONENT development)
  install(FILES ${install_config}/vorad32ConfigVersion.cmake DESTINATION ${config_dir}
          RENAME ${name}ConfigVersion.cmake COMPONENT development)
endforeach()
