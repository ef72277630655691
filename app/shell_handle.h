#pragma once
// What the application keeps of the shell: a way to send events to the page from any thread.
#include <string>

#include "base/json.h"

namespace tdr {

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  // Delivers value to every page listener of event. Callable from any thread.
  virtual void emit(const std::string& event, const ojson& value) = 0;
  // Closes the program's window as the person would (nothing closes where the page isn't in a
  // window of the program's own); false when there is none to close.
  virtual bool close() { return false; }
};

}  // namespace tdr
