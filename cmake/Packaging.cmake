# "cpack -G DEB" in the build directory builds two Debian packages from one
# run, as Debian splits a client from its test server:
#   darv-tool  the client, its man page and the shell completions;
#   darv-sim   the station simulator and its man page.
# Every install() rule names one of these two components (a rule without one
# would make a third package, darv-tool-unspecified, which the package test
# refuses). "cmake --install" without --component still installs all of it.
# Each package's Depends line comes from the shared libraries its own
# programs link (dpkg-shlibdeps, from dpkg-dev), and from the ones they load
# while they run, which are named by hand (DARV_LOADED_DEPENDS below).
#
# Lintian, Debian's package checker, reports no error on either package.
# The one warning left, and why it stays:
#   initial-upload-closes-no-bugs (changelog.Debian.gz:1)
#     Debian wants the first upload of a package to close its "intent to
#     package" bug. These packages are not uploaded to Debian, so no such
#     bug exists to be named; a distributor that uploads them files one and
#     adds its "Closes: #N" to the changelog entry.
# DARV_LINTIAN_JUSTIFIED lists these tags; the package test fails on any
# error and on any warning not in it.
set(DARV_LINTIAN_JUSTIFIED initial-upload-closes-no-bugs)
# Lintian also reports these informational tags (lintian --display-info):
#   hardening-no-bindnow, hardening-no-fortify-functions
#     The hardening flags are the builder's: a distribution builds with the
#     flags of dpkg-buildflags, which debhelper hands to CMake as CXXFLAGS
#     (CPPFLAGS included) and LDFLAGS; built that way, both tags go. The
#     project's own build keeps its own flags, and so does the sanitizer
#     build, where _FORTIFY_SOURCE would not go with AddressSanitizer.
#   binary-has-unneeded-section .comment
#     CPack strips with a plain "strip", which keeps the compiler's one-line
#     .comment section (39 bytes: "GCC: (Debian ...) 12.2.0"); dh_strip
#     would drop it.

set(DARV_PACKAGES darv-tool darv-sim)

# The version: VERSION-ALPHA, as the program prints it, becomes
# VERSION~alpha, which sorts before the final VERSION. The Debian revision
# after it comes from the top entry of the changelog, as in any Debian
# package; that entry must be for this version (the package test checks it).
# The changelog is made from packaging/changelog.Debian.in, whose top entry
# names the version as @DARV_DEB_UPSTREAM_VERSION@: a new release adds its
# entry above it and writes the version of the one below out.
string(TOLOWER "${DARV_VERSION_STAGE}" _stage)
string(REPLACE "-" "~" _stage "${_stage}")
set(DARV_DEB_UPSTREAM_VERSION "${PROJECT_VERSION}${_stage}")
set(_changelog ${CMAKE_BINARY_DIR}/packaging/source/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.Debian.in ${_changelog} @ONLY)
file(STRINGS ${_changelog} _top LIMIT_COUNT 1)
if(NOT _top MATCHES "^darv-tool \\(([^ ]+)-([0-9A-Za-z.+~]+)\\) ")
  message(FATAL_ERROR "${_changelog}: no version in its first line: ${_top}")
endif()
set(DARV_DEB_REVISION ${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL DARV_DEB_UPSTREAM_VERSION)
  message(WARNING "${_changelog}: the top entry is for ${CMAKE_MATCH_1}, the "
                  "program is ${DARV_DEB_UPSTREAM_VERSION}: add an entry for it")
endif()

# Each package carries the copyright file (machine-readable format, its
# license text taken from LICENSE) and the changelog under
# /usr/share/doc/PACKAGE. Both are Debian's own files: they go into the
# packages and into "cmake --install --component", not into a plain
# "cmake --install" (EXCLUDE_FROM_ALL), where a distribution's own
# packaging would bring its own.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
if(NOT _license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c)\" line")
endif()
set(DARV_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${_license}" "Permission is hereby granted" _at)
string(SUBSTRING "${_license}" ${_at} -1 _text)
string(STRIP "${_text}" _text)
# The format's continuation lines: each line indented by one space, an
# empty line written as " .".
string(REPLACE "\n\n" "\n.\n" _text "${_text}")
string(REPLACE "\n" "\n " _text "${_text}")
set(DARV_LICENSE_TEXT " ${_text}")
set(_pkgdir ${CMAKE_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${_pkgdir}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

find_program(GZIP gzip REQUIRED)
# -9 -n: best compression and no name or time stamp, as Debian wants.
add_custom_command(
  OUTPUT ${_pkgdir}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${_changelog} ${_pkgdir}/changelog.Debian
  COMMAND ${GZIP} -9 -n -f ${_pkgdir}/changelog.Debian
  DEPENDS ${_changelog}
  COMMENT "Compressing changelog.Debian"
  VERBATIM)
add_custom_target(debian-changelog ALL DEPENDS ${_pkgdir}/changelog.Debian.gz)

string(REPLACE ";" "\n" _tags "${DARV_LINTIAN_JUSTIFIED}")
file(WRITE ${_pkgdir}/lintian-justified "${_tags}\n")

foreach(_package ${DARV_PACKAGES})
  install(FILES ${_pkgdir}/copyright ${_pkgdir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
          COMPONENT ${_package} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME darv-tool)
set(CPACK_PACKAGE_VENDOR "the darv-tool authors")
# No address of the project's own exists yet: .invalid is the top-level
# domain reserved for names that never resolve. A distributor puts its own
# maintainer here.
set(CPACK_PACKAGE_CONTACT "darv-tool developers <darv-tool@darv-tool.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_VERSION ${DARV_DEB_UPSTREAM_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DARV_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Both come from one source, whose changelog they carry.
set(CPACK_DEBIAN_PACKAGE_SOURCE darv-tool)

# darv-tool loads libedit (dlopen) when the shell first reads a line from
# the terminal; dpkg-shlibdeps only sees linked libraries, so it is named
# here, at the version that libedit2's symbols file gives for the newest
# function the tool uses (rl_replace_line, rl_delete_text). The package test
# reads the list from packaging/loaded-depends-darv-tool: each entry must
# be in Depends, and none may be linked.
#
# The history (darv-tool history, record) opens its SQLite file through
# Qt's SQLite driver, a plugin that Qt's SQL module loads: a Depends too.
# Its PostgreSQL driver, for a history shared on a server, is a Recommends.
# Qt's SQL module itself is linked by the history's module
# (darv-tool-history.so), and dpkg-shlibdeps names it from there.
#
# The MQTT bridge (darv-tool mqtt, record --mqtt) speaks MQTT itself, on Qt's
# sockets: it needs no library of its own.
set(DARV_LOADED_DEPENDS "libedit2 (>= 3.1-20221030-2), libqt6sql6-sqlite")
set(CPACK_DEBIAN_DARV-TOOL_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_DARV-TOOL_PACKAGE_DEPENDS "${DARV_LOADED_DEPENDS}")
string(REPLACE ", " "\n" _loaded "${DARV_LOADED_DEPENDS}")
file(WRITE ${_pkgdir}/loaded-depends-darv-tool "${_loaded}\n")

# The first line of each description is the package's synopsis.
set(CPACK_DEBIAN_DARV-TOOL_PACKAGE_NAME darv-tool)
set(CPACK_DEBIAN_DARV-TOOL_DESCRIPTION
    "command-line client for the Vorlen amateur-radio station server
darv-tool queries and drives a Vorlen station server from a shell or a
script: status and configuration, radio control, transmitting, the TX queue,
bands, solar data, the message and QSO logs and the inbox, and live decoded
traffic as text or JSON.

Tab completion for bash, zsh and fish is included.")
set(CPACK_DEBIAN_DARV-SIM_PACKAGE_NAME darv-sim)
set(CPACK_DEBIAN_DARV-SIM_DESCRIPTION
    "local simulator of the Vorlen amateur-radio station server
darv-sim stands in for a Vorlen station server on the local machine, to
learn the commands of darv-tool, test scripts or benchmark without a radio.
It answers every request darv-tool sends from a station kept in memory for
the run, and pushes live events: transmit progress, status, spectrum and
generated traffic from other stations.")

include(CPack)
