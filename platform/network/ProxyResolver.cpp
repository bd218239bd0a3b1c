#include "platform/network/ProxyResolver.h"

#include "platform/glib/GRef.h"

namespace platform::network {
namespace {

// Whether a connection to `uri` stays on this machine: its host is a loopback address or
// "localhost".
bool isLoopbackDestination(const gchar* uri) {
  char* rawHost = nullptr;
  if (!g_uri_split_network(uri, G_URI_FLAGS_NONE, nullptr, &rawHost, nullptr, nullptr)) return false;
  glib::GCharPtr host(rawHost);
  if (!host) return false;
  if (g_ascii_strcasecmp(host.get(), "localhost") == 0) return true;
  // Null for a host name that is not a numeric address, so no name is looked up here.
  auto address = glib::GRef<GInetAddress>::adopt(g_inet_address_new_from_string(host.get()));
  return address && g_inet_address_get_is_loopback(address.get());
}

// Copied to the heap because the receiver frees the list with g_strfreev.
gchar** directConnection() {
  const gchar* direct[] = {"direct://", nullptr};
  return g_strdupv(const_cast<gchar**>(direct));
}

struct LocalDirectResolver {
  GObject parent;
};
struct LocalDirectResolverClass {
  GObjectClass parent;
};
// Declared ahead because the type macro below refers to it.
void local_direct_resolver_interface_init(GProxyResolverInterface* iface);
G_DEFINE_TYPE_WITH_CODE(LocalDirectResolver, local_direct_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, local_direct_resolver_interface_init))

void local_direct_resolver_init(LocalDirectResolver*) {}
void local_direct_resolver_class_init(LocalDirectResolverClass*) {}

void local_direct_resolver_interface_init(GProxyResolverInterface* iface) {
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  iface->lookup = [](GProxyResolver*, const gchar* uri, GCancellable* cancellable, GError** error) -> gchar** {
    if (isLoopbackDestination(uri)) return directConnection();
    return g_proxy_resolver_lookup(g_proxy_resolver_get_default(), uri, cancellable, error);
  };
  iface->lookup_async = [](GProxyResolver* resolver, const gchar* uri, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
    // The task belongs to this resolver, not the default one, so the caller's callback sees the
    // object it asked.
    auto task = glib::GRef<GTask>::adopt(g_task_new(resolver, cancellable, callback, data));
    if (isLoopbackDestination(uri)) {
      g_task_return_pointer(task.get(), directConnection(), reinterpret_cast<GDestroyNotify>(g_strfreev));
      return;
    }
    g_proxy_resolver_lookup_async(
        g_proxy_resolver_get_default(), uri, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back the reference that release() handed over as user data, so the task is
          // dropped when this callback ends.
          auto task = glib::GRef<GTask>::adopt(G_TASK(data));
          glib::GErrorPtr error;
          gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error.out());
          if (proxies) {
            g_task_return_pointer(task.get(), proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
          } else {
            // The task takes ownership of the error it is given, while GErrorPtr frees its own;
            // hence the copy.
            g_task_return_error(task.get(), g_error_copy(error.get()));
          }
        },
        task.release());
  };
  iface->lookup_finish = [](GProxyResolver*, GAsyncResult* result, GError** error) -> gchar** {
    // Hands the list to the caller, or returns null and sets the error.
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

}  // namespace

GProxyResolver* localDirectResolver() {
  // The static keeps the creation reference for the life of the process; callers get a borrowed
  // pointer.
  static GProxyResolver* resolver = G_PROXY_RESOLVER(g_object_new(local_direct_resolver_get_type(), nullptr));
  return resolver;
}

}  // namespace platform::network
