#pragma once
// Memory of large texts: growing them, and handing freed memory back.
#include <string>
#include <string_view>

namespace tdr {

// Appends an output chunk to a text that may grow to gigabytes. Growth doubles the capacity,
// and large buffers are backed by huge pages where the platform offers them, since faulting in
// a large text page by page costs far more than reading it from the pipe.
void appendOutput(std::string& text, std::string_view chunk);

// Hands memory that was freed back to the system where the allocator keeps it for reuse, so
// that a large answer being joined from its pieces doesn't hold both at once.
void returnFreedMemory();

}  // namespace tdr
