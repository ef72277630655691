#pragma once
// Owning pointers for GLib objects: each holds exactly one reference and drops it on
// destruction, so no early return leaks one.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace tdr::gtk {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns; a floating reference is sunk first.
  static GObjectPtr adopt(T* p) {
    GObjectPtr r;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own to an object owned elsewhere.
  static GObjectPtr share(T* p) {
    GObjectPtr r;
    if (p) r.p_ = static_cast<T*>(g_object_ref(p));
    return r;
  }
  ~GObjectPtr() { reset(); }
  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr& operator=(const GObjectPtr& o) {
    GObjectPtr copy(o);
    std::swap(p_, copy.p_);
    return *this;
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
// Text that GLib hands over (g_free).
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tdr::gtk
