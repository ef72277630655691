/*
 * Names the archiver's executable on POSIX systems, without any folder.
 */
#include "engine/process.h"

namespace tdr {

const char* engineFileName() { return "7zz"; }

}  // namespace tdr
