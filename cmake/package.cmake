# The Debian package: `cpack -G DEB` in the build folder (or `cmake --build build --target
# package`) writes tandro-zip_<version>_amd64.deb from the install rules: the programs in
# /usr/bin, the bundled archiver in /usr/lib/tandro-zip/engine, the desktop entry and icons.
# The libraries it needs are read off the programs by dpkg-shlibdeps; the desktop's caches are
# refreshed by the triggers of the packages that own them.
# Packing (and installing) takes the programs as built; it doesn't first build every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tandro-zip)
set(CPACK_PACKAGE_VENDOR "Tandro")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tandro解压缩 — archive manager (7z, zip, rar, tar and more)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "A desktop archive manager with a simplified-Chinese interface. It compresses, lists, "
       "tests,\nextracts and hashes archives through the official 7-Zip console, which it brings "
       "along.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tandro maintainers <maintainers@tandro.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening folders, links and extracted files goes through xdg-open; the zstd, brotli and lz4
# streams are written and read by their own programs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, zstd, brotli, lz4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)
