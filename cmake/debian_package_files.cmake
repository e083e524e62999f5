# Run by cpack on the staged tree of each Debian package before it is packed: the package's doc
# folder, usr/share/doc/PACKAGE, gets the machine-readable copyright, changelog.Debian.gz and the
# upstream changelog.gz, and takes what the install put into the project's doc folder; man pages
# are compressed; lintian is told which of its tags do not apply to packages made outside Debian.
# Dates come from SOURCE_DATE_EPOCH when it is set, and gzip stores no name or time, so packages of
# one version for several architectures carry the same files.
function(vorad_gzip file)
  execute_process(COMMAND "${CPACK_VORAD_GZIP}" -9nf "${file}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# The copyright file in the format of Debian's copyright-format 1.0, from LICENSE: its
# "Copyright" lines, then the licence's text below them.
file(STRINGS "${CPACK_VORAD_LICENSE}" license_lines)
set(holders)
set(text)
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright (\\([cC]\\) )?(.+)$")
    list(APPEND holders "${CMAKE_MATCH_2}")
    set(text)
  elseif(holders AND (text OR NOT line STREQUAL ""))
    if(line STREQUAL "")
      string(APPEND text " .\n")
    else()
      string(APPEND text " ${line}\n")
    endif()
  endif()
endforeach()
string(REGEX REPLACE "( \\.\n)+$" "" text "${text}")
if(NOT holders OR NOT text)
  message(FATAL_ERROR "${CPACK_VORAD_LICENSE}: no copyright line with a licence after it")
endif()
list(JOIN holders "\n " holders)
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n")
if(CPACK_PACKAGE_HOMEPAGE_URL)
  string(APPEND copyright "Source: ${CPACK_PACKAGE_HOMEPAGE_URL}\n")
endif()
string(APPEND copyright "\nFiles: *\nCopyright: ${holders}\nLicense: Expat\n${text}")

set(version "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(CONCAT changelog
  "${CPACK_DEBIAN_PACKAGE_SOURCE} (${version}) unstable; urgency=medium\n\n"
  "  * VORAD32 ${CPACK_PACKAGE_VERSION}, packaged by CPack. changelog.gz lists the\n"
  "    changes of the release.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} name)
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  set(dir "${root}/share/doc/${CPACK_DEBIAN_${name}_PACKAGE_NAME}")
  file(MAKE_DIRECTORY "${dir}")
  # The licence is in the copyright file and the changelog in changelog.gz; anything else that
  # the install put into the project's doc folder moves into the package's.
  set(installed "${root}/${CPACK_VORAD_DOCDIR}")
  if(IS_DIRECTORY "${installed}" AND NOT installed STREQUAL dir)
    file(GLOB files LIST_DIRECTORIES true RELATIVE "${installed}" "${installed}/*")
    list(REMOVE_ITEM files LICENSE CHANGELOG.md)
    foreach(file IN LISTS files)
      file(RENAME "${installed}/${file}" "${dir}/${file}")
    endforeach()
    file(REMOVE_RECURSE "${installed}")
  endif()
  file(WRITE "${dir}/copyright" "${copyright}")
  file(WRITE "${dir}/changelog.Debian" "${changelog}")
  vorad_gzip("${dir}/changelog.Debian")
  file(COPY_FILE "${CPACK_VORAD_CHANGELOG}" "${dir}/changelog")
  vorad_gzip("${dir}/changelog")

  # The changelog of a first revision (-1) would close the bug in which the package was proposed
  # for Debian; these packages were never proposed there.
  set(overrides "${root}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(WRITE "${overrides}/${CPACK_DEBIAN_${name}_PACKAGE_NAME}"
       "# Made outside Debian's archive: no bug of Debian's to close.\n"
       "${CPACK_DEBIAN_${name}_PACKAGE_NAME}: initial-upload-closes-no-bugs\n")

  file(GLOB_RECURSE pages "${root}/${CPACK_VORAD_MANDIR}/*")
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      vorad_gzip("${page}")
    endif()
  endforeach()
endforeach()
