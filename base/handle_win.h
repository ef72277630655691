#pragma once
// A kernel object handle that is closed when it goes out of scope. Windows only.
#include <windows.h>

#include <utility>

namespace tdr {

class Handle {
 public:
  Handle() = default;
  // INVALID_HANDLE_VALUE (what the file calls return for none) is held as no handle.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool ok() const { return h_ != nullptr; }
  explicit operator bool() const { return ok(); }
  void reset() {
    if (h_) ::CloseHandle(h_);
    h_ = nullptr;
  }
  // Gives the handle up without closing it.
  HANDLE release() { return std::exchange(h_, nullptr); }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace tdr
