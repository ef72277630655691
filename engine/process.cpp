// The portable part of the process runner.
#include "engine/process.h"

#include <charconv>

namespace tdr {

std::string exitStatusText(uint32_t code) {
  char digits[16];
  const bool hex = code > 65535;
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, code, hex ? 16 : 10);
  (void)ec;  // a 32-bit number always fits
  return std::string(hex ? "exit status 0x" : "exit status ") + std::string(digits, end);
}

}  // namespace tdr
