#pragma once
// What the shared handling of the opened copies' private folders (open_folder.cpp) asks of
// each platform's file.
#include <filesystem>

namespace tdr::openfolder {

// A real folder (not a link or another reparse point), the user's own where files have owners.
bool ownFolder(const std::filesystem::path& p);
// Removes a folder of opened copies with everything in it (the copies are read-only).
void removeCopies(const std::filesystem::path& folder);

}  // namespace tdr::openfolder
