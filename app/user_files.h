#pragma once
// What the application asks the system about the user: the home folder, where the run directory
// lives, and whether a file the user named can be read.
#include <string>

namespace tdr {

// The current user's home folder in UTF-8, or empty when none can be determined. On Linux:
// $HOME, else the password database; on Windows: %USERPROFILE%, else the system's profile
// folder of the user.
std::string userHomeDir();

// Whether this user may read the file, or list and enter the folder, at the UTF-8 path.
bool userCanRead(const std::string& path, bool isFolder);

}  // namespace tdr
