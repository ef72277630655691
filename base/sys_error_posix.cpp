// The C library's text for errno.
#include <cstring>

#include "base/sys_error.h"

namespace tdr {

std::string systemErrorText(unsigned long code) { return std::strerror(static_cast<int>(code)); }

}  // namespace tdr
