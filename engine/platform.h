#pragma once
// Small platform facts used when building argument lists.
#include <string_view>

namespace tdr {

// The prefix that names a path relative to the current folder ("./" here, ".\" on Windows).
std::string_view currentFolderPrefix();

}  // namespace tdr
