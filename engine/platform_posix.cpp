/*
 * Gives the POSIX current-folder prefix, a view of a string literal.
 */
#include "engine/platform.h"

namespace tdr {

std::string_view currentFolderPrefix() { return "./"; }

}  // namespace tdr
