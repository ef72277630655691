#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"

namespace tdr {

std::expected<std::string, std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // getrandom blocks only until the kernel's generator has been seeded once after boot.
    const ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<std::size_t>(r);
  }
  return out;
}

}  // namespace tdr
