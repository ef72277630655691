#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/random.h"

namespace tdr {

std::expected<std::string, std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const std::size_t step = std::min<std::size_t>(n - got, ULONG_MAX);
    // The system's preferred generator: no algorithm handle to open or close.
    const NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + got),
                                        static_cast<ULONG>(step), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(st));
      return std::unexpected(std::string("BCryptGenRandom: status ") + code);
    }
    got += step;
  }
  return out;
}

}  // namespace tdr
