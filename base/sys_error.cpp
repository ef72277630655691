// The one form of a system call's failure, on every platform.
#include "base/sys_error.h"

namespace tdr {

std::string sysError(std::string_view what, unsigned long code) {
  return std::string(what) + ": " + systemErrorText(code);
}

}  // namespace tdr
