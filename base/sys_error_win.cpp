// The system's message for a GetLastError() code.
#include "base/sys_error.h"
#include "base/wide_win.h"

namespace tdr {

std::string systemErrorText(unsigned long code) { return win::errorText(code); }

}  // namespace tdr
