# Installs the build into a temporary prefix (and once more staged under DESTDIR) and checks
# what the desktop needs: the entry with its file types and its compress action, a valid
# entry, and the desktop database updated only for a direct install.
#   cmake -DBUILD_DIR=... -DWORK=... -P desktop_install_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
unset(ENV{DESTDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

set(apps ${prefix}/share/applications)
set(entry ${apps}/tandro-zip.desktop)
if(NOT EXISTS ${entry} OR NOT EXISTS ${prefix}/bin/tandro-zip)
  message(FATAL_ERROR "the program or its desktop entry is not installed")
endif()
file(READ ${entry} text)
string(FIND "${text}" "\n[Desktop Action compress]\n" at)
if(at LESS 1)
  message(FATAL_ERROR "no [Desktop Action compress] group:\n${text}")
endif()
string(SUBSTRING "${text}" 0 ${at} main)
string(SUBSTRING "${text}" ${at} -1 action)

# One whole line of a group.
function(expect_line group_text line)
  string(FIND "${group_text}\n" "\n${line}\n" found)
  if(found LESS 0)
    message(FATAL_ERROR "missing line \"${line}\" in:\n${group_text}")
  endif()
endfunction()
expect_line("${main}" "Exec=tandro-zip %F")
expect_line("${main}" "Actions=compress;extract-here;extract-to-folder;compress-7z;compress-zip;")
expect_line("${action}" "Name=压缩…")
expect_line("${action}" "Exec=tandro-zip --compress %F")
# The actions that run at once, each in a group of its own.
foreach(pair "extract-here|解压到此处|--extract-here" "extract-to-folder|解压到“名称/”|--extract-to-folder"
             "compress-7z|压缩为 7z|--compress-to 7z" "compress-zip|压缩为 zip|--compress-to zip")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 id)
  list(GET parts 1 name)
  list(GET parts 2 option)
  string(FIND "${text}" "\n[Desktop Action ${id}]\n" group_at)
  if(group_at LESS 1)
    message(FATAL_ERROR "no [Desktop Action ${id}] group:\n${text}")
  endif()
  string(SUBSTRING "${text}" ${group_at} -1 group)
  string(FIND "${group}" "\n\n[" group_end)
  if(group_end GREATER 0)
    string(SUBSTRING "${group}" 0 ${group_end} group)
  endif()
  expect_line("${group}" "Name=${name}")
  expect_line("${group}" "Exec=tandro-zip ${option} %F")
endforeach()

string(REGEX MATCH "\nMimeType=([^\n]*)" found "${main}")
set(mime "${CMAKE_MATCH_1}")
foreach(type application/zip application/x-7z-compressed application/x-tar
             application/x-compressed-tar application/x-bzip-compressed-tar
             application/x-xz-compressed-tar application/x-zstd-compressed-tar application/gzip
             application/x-bzip application/x-bzip2 application/x-xz application/zstd
             application/x-iso9660-image application/vnd.ms-cab-compressed application/x-rpm
             application/vnd.debian.binary-package application/java-archive application/x-cpio
             application/x-lzh-compressed application/x-arj)
  if(NOT type IN_LIST mime)
    message(FATAL_ERROR "MimeType lacks ${type}: ${mime}")
  endif()
endforeach()
# RAR is offered because the official 7-Zip, which reads it, is installed beside the program.
foreach(type application/vnd.rar application/x-rar application/x-rar-compressed)
  if(NOT type IN_LIST mime)
    message(FATAL_ERROR "MimeType lacks ${type}: ${mime}")
  endif()
endforeach()
if(NOT EXISTS ${prefix}/lib/tandro-zip/engine/7zz)
  message(FATAL_ERROR "the bundled archiver is not installed in lib/tandro-zip/engine")
endif()

execute_process(COMMAND desktop-file-validate ${entry} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${rc}): ${out}${err}")
endif()

if(NOT EXISTS ${apps}/mimeinfo.cache)
  message(FATAL_ERROR "the desktop database was not updated")
endif()
file(READ ${apps}/mimeinfo.cache cached)
string(FIND "${cached}" "\napplication/x-7z-compressed=tandro-zip.desktop;\n" found)
if(found LESS 0)
  message(FATAL_ERROR "the database doesn't name the program for 7z:\n${cached}")
endif()

# Staged for a package: installed under DESTDIR, the database left to the package's triggers.
set(ENV{DESTDIR} ${WORK}/stage)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${WORK}/stage/usr/share/applications/tandro-zip.desktop)
  message(FATAL_ERROR "staged install failed (${rc}):\n${out}\n${err}")
endif()
if(EXISTS ${WORK}/stage/usr/share/applications/mimeinfo.cache)
  message(FATAL_ERROR "a staged install must not touch the desktop database")
endif()

file(REMOVE_RECURSE ${WORK})
