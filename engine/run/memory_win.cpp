#include <malloc.h>

#include <algorithm>

#include "engine/run/memory.h"

namespace tdr {

// Doubling growth only: Windows offers large pages to privileged processes alone.
void appendOutput(std::string& text, std::string_view chunk) {
  const size_t need = text.size() + chunk.size();
  if (need > text.capacity()) text.reserve(std::max(need, text.capacity() * 2));
  text.append(chunk);
}

// The C runtime's heap hands whole free regions back to the system by itself.
void returnFreedMemory() { _heapmin(); }

}  // namespace tdr
