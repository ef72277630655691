#pragma once
// Telling archives from other files the archiver can also open (programs, documents).
#include <string>
#include <string_view>
#include <vector>

namespace tdr {

// Whether a file of the archiver's type `type` (as its listing names it: "7z", "zip", "Ar",
// ...) at `path` counts as an archive. Programs, disk images and documents don't; zip-based
// files count only under an archive's own extension (.zip, .jar), so that office documents
// and application packages aren't taken for archives.
bool isArchiveType(std::string_view type, std::string_view path);

// Whether the archiver's type names a program (Windows, Linux or macOS executables), which it
// lists as an archive of sections.
bool isProgramType(std::string_view type);
// Whether the archiver's errors say the file starts as a program but is none it can read (and
// holds no archive after it).
bool saysBrokenProgram(std::string_view err);
// What a program without an archive is told as.
inline constexpr std::string_view kProgramWithoutArchive = "这是一个程序，其中没有可解压的归档";

// The first volume of the volume set that `path` is a later volume of, when that file exists:
// "x.part3.rar" -> "x.part1.rar" (as many digits as the set's names have), "x.r05" -> "x.rar",
// "x.7z.003" -> "x.7z.001". Any other path, or a set whose first volume isn't there, is given
// back as it is. The archiver reads a set only from its first volume.
std::string firstVolumeOf(const std::string& path);

// What to tell when `path` is named as a later volume of a set whose first volume isn't beside
// it (the archiver can't read a set from the middle): which volume it is and which to open.
// Empty for any other path.
std::string laterVolumeNotice(const std::string& path);

// Why the file at `path` can't be read as an archive, told from its stat alone before anything
// opens it (opening a FIFO blocks until someone writes to it): a named pipe, a device, a socket
// or, unless folders are allowed (a hash reads a folder's files), a folder. Empty for a regular
// file, or a path with nothing there (whoever reads it tells that).
std::string specialFileRefusal(const std::string& path, bool foldersAllowed = false);

// Whether the archiver's output of archiveKindArgs (commands.h) says "an archive it can't open
// without the password" (its headers are encrypted, so no type is named).
bool saysEncryptedArchive(std::string_view out, std::string_view err);

}  // namespace tdr
