#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "engine/run/memory.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tdr {

void appendOutput(std::string& text, std::string_view chunk) {
  const size_t need = text.size() + chunk.size();
  if (need > text.capacity()) {
    const size_t cap = std::max(need, text.capacity() * 2);
    std::string grown;
    grown.reserve(cap);
    // Ask for transparent huge pages over the whole 2 MiB blocks of a large buffer (a hint;
    // where they are off nothing changes).
    constexpr uintptr_t kHuge = 2u << 20;
    if (cap >= 2 * kHuge) {
      uintptr_t start = reinterpret_cast<uintptr_t>(grown.data());
      uintptr_t lo = (start + kHuge - 1) & ~(kHuge - 1);
      uintptr_t hi = (start + cap) & ~(kHuge - 1);
      if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    }
    grown.append(text);
    text.swap(grown);
  }
  text.append(chunk);
}

void returnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tdr
