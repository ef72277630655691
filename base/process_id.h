#pragma once
// Process ids as the names of this program's private folders carry them, and whether the
// process that made such a folder is still there.

namespace tdr {

unsigned long ownProcessId();

// The process with this id has ended (false for this process, and for one that runs as
// another user: someone's, and left alone).
bool processEnded(unsigned long pid);

}  // namespace tdr
