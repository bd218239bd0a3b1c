// RAII for GLib: a reference handle for GObjects and unique handles for g_free'd memory and GErrors.
// Internal to the platform layer: only platform sources include GLib headers.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace platform::glib {

// Holds one strong reference to a GObject. `adopt` takes over a reference the caller owns
// (a `_new` result); `ref` adds one (a borrowed pointer). Floating references are sunk.
template <typename T>
class GRef {
 public:
  GRef() = default;
  GRef(std::nullptr_t) {}
  GRef(const GRef& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~GRef() { reset(); }

  GRef& operator=(GRef other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  static GRef adopt(T* p) {
    GRef r;
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    r.ptr_ = p;
    return r;
  }
  static GRef ref(T* p) {
    GRef r;
    if (p) r.ptr_ = static_cast<T*>(g_object_ref_sink(p));
    return r;
  }

  void reset() {
    if (ptr_) g_object_unref(std::exchange(ptr_, nullptr));
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Takes a g_malloc'd string and returns its text ("" for null), freeing it.
inline std::string takeString(char* s) {
  GCharPtr owned(s);
  return s ? std::string(s) : std::string();
}

}  // namespace platform::glib
