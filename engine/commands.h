#pragma once
// The archiver's argument lists, built without running anything. Passwords never appear in
// them: the runner feeds a password on the archiver's standard input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/requests.h"

namespace tdr {

// A path as one argument: a name that begins with "-" or "@" would be read as a switch or a
// list file, so it gets the platform's current-folder prefix. Everything else is unchanged.
std::string pathArg(std::string_view path);

// The archiver's type name for a format chosen in the page ("zst" -> "zstd"), or empty text
// for an empty or unknown format.
std::string archiveTypeOf(std::string_view format);

// The final component of a path after trailing separators are removed; both "\" and "/"
// separate components.
std::string lastElement(std::string_view path);

// What the runner feeds on standard input: nothing for an empty password.
std::optional<std::string> passwordInput(const std::string& password);

std::vector<std::string> probeArgs();
std::vector<std::string> listArgs(const std::string& archive);
std::vector<std::string> hashArgs(const std::vector<std::string>& files);
// A non-empty password adds a bare "-p" (read from standard input) and enables the encryption
// switches.
std::vector<std::string> compressArgs(const CompressReq& req);
std::vector<std::string> extractArgs(const ExtractReq& req);
std::vector<std::string> testArgs(const std::string& archive);

}  // namespace tdr
