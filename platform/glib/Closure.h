// C++ values and closures handed to C callbacks as their user data. The value goes to C as a
// `gpointer` together with the function that frees it, and the callback is a trampoline that
// calls the closure; GLib calls the free function once, when the callback will run no more.
// No other file news a value for a C callback and deletes it by hand
// (`Closure.NoFileOutsideTheHelperDeletesCallbackDataByHand`, unit tests).
#pragma once

#include <gio/gio.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace platform::glib {

// A value moved to the heap for a C function that takes user data and a GDestroyNotify:
//   auto owned = box(std::move(text));
//   g_variant_new_from_data(type, owned.value->data(), size, TRUE, owned.destroy, owned.data());
template <typename T>
struct Boxed {
  T* value;
  gpointer data() const { return value; }
  static void destroy(gpointer p) { delete static_cast<T*>(p); }
  // The form g_signal_connect_data takes.
  static void destroyClosure(gpointer p, GClosure*) { delete static_cast<T*>(p); }
  // The boxed value of a callback's user data.
  static T& from(gpointer p) { return *static_cast<T*>(p); }
};

template <typename T>
Boxed<std::decay_t<T>> box(T&& value) {
  return {new std::decay_t<T>(std::forward<T>(value))};
}

// An asynchronous call's callback and user data: `f(source, result)` runs once, then is freed.
//   auto call = onceAsync([done](GObject* source, GAsyncResult* result) { ... });
//   webkit_cookie_manager_get_all_cookies(manager, nullptr, call.callback, call.data);
struct AsyncCall {
  GAsyncReadyCallback callback;
  gpointer data;
};

template <typename F>
AsyncCall onceAsync(F f) {
  auto boxed = box(std::move(f));
  return {[](GObject* source, GAsyncResult* result, gpointer p) {
            std::unique_ptr<F> once(&Boxed<F>::from(p));
            (*once)(source, result);
          },
          boxed.data()};
}

// Connects `f` to `signal` of `instance`; `Signature` is the handler's C signature without its
// user data. The closure is freed when the handler is disconnected or the instance finalised.
//   connectClosure<void(GObject*, GParamSpec*)>(view, "notify::uri", [fn](GObject*, GParamSpec*) { fn(); });
template <typename Signature>
struct SignalTrampoline;

template <typename R, typename... Args>
struct SignalTrampoline<R(Args...)> {
  template <typename F>
  static R call(Args... args, gpointer data) {
    return Boxed<F>::from(data)(args...);
  }
};

template <typename Signature, typename F>
gulong connectClosure(gpointer instance, const char* signal, F f, GConnectFlags flags = GConnectFlags(0)) {
  auto boxed = box(std::move(f));
  return g_signal_connect_data(instance, signal, G_CALLBACK((&SignalTrampoline<Signature>::template call<F>)),
                               boxed.data(), &Boxed<F>::destroyClosure, flags);
}

}  // namespace platform::glib
