#pragma once
// Secrets: random bytes from the system's cryptographic generator, their hex form, and a
// comparison that takes as long whichever byte differs.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tdr {

// n bytes from the operating system's cryptographic generator; the failure text when it gave
// none (the caller must not fall back to anything weaker).
std::expected<std::string, std::string> randomBytes(std::size_t n);

// Lower-case hex, two digits per byte.
std::string hexOf(std::string_view bytes);

// Whether a and b hold the same bytes. The lengths are not secret; for equal lengths the time
// taken doesn't depend on where (or whether) they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace tdr
