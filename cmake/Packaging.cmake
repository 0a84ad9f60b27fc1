# "cpack -G DEB" in the build directory builds a Debian package of the
# installed files. Its Depends line comes from the shared libraries that the
# programs link (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME darv-tool)
set(CPACK_PACKAGE_VENDOR "darv-tool developers")
set(CPACK_PACKAGE_CONTACT "darv-tool developers <darv-tool@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "command-line client for the Vorlen amateur-radio station server")
set(CPACK_PACKAGE_DESCRIPTION
    "darv-tool queries and drives a Vorlen station server from a shell or a
script: status and configuration, radio control, transmitting, the TX queue,
bands, solar data, the message and QSO logs and the inbox, and live decoded
traffic as text or JSON. darv-sim, a local stand-in for the station server,
is included for learning, scripting and benchmarking.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# "~alpha" sorts before the final 0.6.2, as the program's 0.6.2-ALPHA means.
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}~alpha")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
