# `cpack -G DEB` in the build folder makes the Debian package of what
# cmake/Install.cmake installs. Its dependencies are the Debian packages of
# the shared libraries the programs link (dpkg-shlibdeps finds them); the
# tool starts no outside program.
set(CPACK_PACKAGE_NAME viduza)
set(CPACK_PACKAGE_VENDOR "VIDuza developers")
set(CPACK_PACKAGE_CONTACT "VIDuza developers <viduza@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mass production of USB flash disks on the KDC3150 controller family")
set(CPACK_PACKAGE_DESCRIPTION
    "Scans up to 18 USB flash disks at once for bad blocks, low-level formats them, lays out their zones
(MBR with FAT12/16/32 or ISO, hidden and private zones) and copies prepared folders onto them. Holds
viduza-cli, the operator's window where built, and the disk API component's library and headers for
applications that work with produced disks.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building an application against the static disk API library links libcurl.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libcurl4-openssl-dev")
include(CPack)
