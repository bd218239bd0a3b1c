// RAII for GLib: a reference handle for GObjects, unique handles for values that one GLib function
// frees, and a GError out-parameter. The platform's sources hold GLib allocations only through these;
// no other file calls g_object_unref, g_free or a *_free/*_unref by hand.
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
  // Gives up the reference to the caller.
  T* release() { return std::exchange(ptr_, nullptr); }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A GObject reference as a std::shared_ptr, for members declared in headers that cannot include
// GLib (the deleter, which drops the reference, is bound here). `adoptShared` takes over the
// caller's reference, `refShared` adds one; floating references are sunk.
template <typename T>
std::shared_ptr<T> adoptShared(T* p) {
  if (p && g_object_is_floating(p)) g_object_ref_sink(p);
  return std::shared_ptr<T>(p, [](T* o) {
    if (o) g_object_unref(o);
  });
}
template <typename T>
std::shared_ptr<T> refShared(T* p) {
  if (p) g_object_ref_sink(p);
  return adoptShared(p);
}

// Unique ownership of a GLib value released by one free function:
// `GUnique<GDateTime, g_date_time_unref> end(g_date_time_add_months(start, n));`
template <auto Free>
struct GFreeWith {
  template <typename T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <typename T, auto Free>
using GUnique = std::unique_ptr<T, GFreeWith<Free>>;

using GCharPtr = GUnique<char, g_free>;
using GBytesPtr = GUnique<GBytes, g_bytes_unref>;
using GDateTimePtr = GUnique<GDateTime, g_date_time_unref>;
using GUriPtr = GUnique<GUri, g_uri_unref>;
using GChecksumPtr = GUnique<GChecksum, g_checksum_free>;
using GSourcePtr = GUnique<GSource, g_source_unref>;
using GVariantPtr = GUnique<GVariant, g_variant_unref>;
using GHashTablePtr = GUnique<GHashTable, g_hash_table_unref>;
using GStrvPtr = GUnique<char*, g_strfreev>;
// A list whose elements are owned elsewhere (a container's children, objects taken over one by one).
using GListPtr = GUnique<GList, g_list_free>;
using GSListPtr = GUnique<GSList, g_slist_free>;
// A class reference that keeps a type's class, and the signals it installs, in place.
using GTypeClassRef = GUnique<void, g_type_class_unref>;

// A GSList or GList whose elements one GLib function frees, released with the list:
// `GSListFull<soup_cookie_free> all(soup_cookie_jar_all_cookies(jar));`
template <auto FreeElement>
struct GListFreeFull {
  void operator()(GSList* list) const { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(FreeElement)); }
  void operator()(GList* list) const { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(FreeElement)); }
};
template <auto FreeElement>
using GSListFull = std::unique_ptr<GSList, GListFreeFull<FreeElement>>;
template <auto FreeElement>
using GListFull = std::unique_ptr<GList, GListFreeFull<FreeElement>>;

// A GError out-parameter that frees what it receives:
//   GErrorPtr error;
//   if (!g_file_set_contents(..., error.out())) Log("%s", error.message().c_str());
class GErrorPtr {
 public:
  GErrorPtr() = default;
  // Takes over an error that a callback or another owner hands on.
  explicit GErrorPtr(GError* error) : error_(error) {}
  GErrorPtr(const GErrorPtr&) = delete;
  GErrorPtr& operator=(const GErrorPtr&) = delete;
  GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  ~GErrorPtr() { reset(); }

  GError** out() {
    reset();
    return &error_;
  }
  void reset() { g_clear_error(&error_); }
  GError* get() const { return error_; }
  GError* operator->() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or `fallback` when there is none.
  std::string message(const char* fallback = "unknown error") const { return error_ ? error_->message : fallback; }

 private:
  GError* error_ = nullptr;
};

// Takes a g_malloc'd string and returns its text ("" for null), freeing it.
inline std::string takeString(char* s) {
  GCharPtr owned(s);
  return s ? std::string(s) : std::string();
}

}  // namespace platform::glib
