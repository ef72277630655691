# Builds the Debian package from the build folder and checks it as apt would meet it: its control
# fields (the libraries it needs, found by dpkg-shlibdeps), nothing outside /usr, the programs,
# the archiver in /usr/lib/tandro-zip/engine, the desktop entry valid, and the archiver runnable
# from the unpacked tree.
#   cmake -DBUILD_DIR=... -DWORK=... -P deb_package_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/out
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB debs ${WORK}/out/*.deb)
list(LENGTH debs count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack failed (${rc}, ${count} packages):\n${out}\n${err}")
endif()
list(GET debs 0 deb)
get_filename_component(name ${deb} NAME)
if(NOT name MATCHES "^tandro-zip_[0-9.]+_amd64\\.deb$")
  message(FATAL_ERROR "unexpected package name ${name}")
endif()

function(field name var)
  execute_process(COMMAND dpkg-deb -f ${deb} ${name} RESULT_VARIABLE rc OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR value STREQUAL "")
    message(FATAL_ERROR "no ${name} field in ${name}")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()
field(Package package)
field(Architecture arch)
field(Depends depends)
if(NOT package STREQUAL "tandro-zip" OR NOT arch STREQUAL "amd64")
  message(FATAL_ERROR "control: Package=${package} Architecture=${arch}")
endif()
# The stream programs the zstd, brotli and lz4 formats are made and read with.
foreach(dep libwebkit2gtk-4.1-0 libgtk-3-0 libsodium23 libcurl4 libnotify4 xdg-utils zstd brotli lz4)
  if(NOT depends MATCHES "(^|, )${dep}( |,|$)")
    message(FATAL_ERROR "Depends lacks ${dep}: ${depends}")
  endif()
endforeach()

# Every file below /usr; the ones the desktop and the program need are there.
execute_process(COMMAND dpkg-deb -c ${deb} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line ${lines})
  if(line MATCHES " \\./([^ ]*)$" AND NOT CMAKE_MATCH_1 STREQUAL "" AND NOT CMAKE_MATCH_1 MATCHES "^usr(/|$)")
    message(FATAL_ERROR "a file outside /usr: ${line}")
  endif()
endforeach()
set(root ${WORK}/root)
execute_process(COMMAND dpkg-deb -x ${deb} ${root} RESULT_VARIABLE rc)
foreach(f usr/bin/tandro-zip usr/bin/tandro-zip-web usr/lib/tandro-zip/engine/7zz
          usr/lib/tandro-zip/engine/License.txt usr/share/applications/tandro-zip.desktop
          usr/share/icons/hicolor/scalable/apps/tandro-zip.svg
          usr/share/icons/hicolor/256x256/apps/tandro-zip.png)
  if(NOT EXISTS ${root}/${f})
    message(FATAL_ERROR "the package lacks /${f}")
  endif()
endforeach()
if(EXISTS ${root}/usr/bin/engine OR EXISTS ${root}/usr/share/applications/mimeinfo.cache)
  message(FATAL_ERROR "the package carries files that aren't its own (usr/bin/engine, the desktop database)")
endif()

execute_process(COMMAND desktop-file-validate ${root}/usr/share/applications/tandro-zip.desktop
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${rc}): ${out}${err}")
endif()
execute_process(COMMAND ${root}/usr/lib/tandro-zip/engine/7zz i RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "7-Zip")
  message(FATAL_ERROR "the packaged archiver doesn't run (${rc}): ${err}")
endif()

file(REMOVE_RECURSE ${WORK})
