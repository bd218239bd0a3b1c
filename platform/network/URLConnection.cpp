#include "platform/network/URLConnection.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/glib/GRef.h"

namespace platform::network {

using namespace platform::foundation;

namespace {

constexpr gsize kReadChunk = 64 * 1024;

Error urlError(long code, const std::string& description) { return Error{NSURLErrorDomain, code, description}; }

// GLib and libsoup errors as the URL loading system's error codes.
Error errorFrom(const GError* e) {
  std::string text = e && e->message ? e->message : "unknown error";
  if (!e) return urlError(URLErrorUnknown, text);
  if (e->domain == G_RESOLVER_ERROR) return urlError(URLErrorCannotFindHost, text);
  if (e->domain == G_TLS_ERROR) return urlError(URLErrorSecureConnectionFailed, text);
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_TIMED_OUT:
        return urlError(URLErrorTimedOut, text);
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return urlError(URLErrorCannotConnectToHost, text);
      case G_IO_ERROR_NOT_FOUND:
        return urlError(URLErrorCannotFindHost, text);
      case G_IO_ERROR_CANCELLED:
        return urlError(URLErrorCancelled, text);
      case G_IO_ERROR_BROKEN_PIPE:
        return urlError(URLErrorNetworkConnectionLost, text);
      default:
        break;
    }
  }
  if (e->domain == SOUP_SESSION_ERROR && e->code == SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS)
    return urlError(URLErrorHTTPTooManyRedirects, text);
  return urlError(URLErrorNetworkConnectionLost, text);
}

std::string userAgent() {
  auto& bundle = Bundle::mainBundle();
  std::string name = bundle.bundleIdentifier();
  auto version = bundle.stringForInfoDictionaryKey("CFBundleVersion");
  return name + "/" + version.value_or("1.0") + " Vindara";
}

// The TLS backend's default database (the system's anchors) is read from disk each time it is
// asked for, and every new TLS connection asks for it, on the thread that makes the connection.
// Our connections never trust through it (the delegate decides), so it is read once and kept.
void keepDefaultTlsDatabase() {
  static std::once_flag once;
  std::call_once(once, [] {
    GTlsBackend* backend = g_tls_backend_get_default();
    auto database = glib::GRef<GTlsDatabase>::adopt(g_tls_backend_get_default_database(backend));
    if (database) g_tls_backend_set_default_database(backend, database.get());
  });
}

// A TLS database with no anchors: it trusts no chain, so every handshake reports its certificate
// to the connection's trust decision.
struct AnchorlessDatabase {
  GTlsDatabase parent;
};
struct AnchorlessDatabaseClass {
  GTlsDatabaseClass parent;
};
G_DEFINE_TYPE(AnchorlessDatabase, anchorless_database, G_TYPE_TLS_DATABASE)

void anchorless_database_init(AnchorlessDatabase*) {}

void anchorless_database_class_init(AnchorlessDatabaseClass* klass) {
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = [](GTlsDatabase*, GTlsCertificate*, const gchar*, GSocketConnectable*, GTlsInteraction*,
                              GTlsDatabaseVerifyFlags, GCancellable*, GError**) { return G_TLS_CERTIFICATE_UNKNOWN_CA; };
  database->create_certificate_handle = [](GTlsDatabase*, GTlsCertificate*) -> gchar* { return nullptr; };
  database->lookup_certificate_for_handle = [](GTlsDatabase*, const gchar*, GTlsInteraction*,
                                               GTlsDatabaseLookupFlags, GCancellable*,
                                               GError**) -> GTlsCertificate* { return nullptr; };
  database->lookup_certificate_issuer = [](GTlsDatabase*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                                           GCancellable*, GError**) -> GTlsCertificate* { return nullptr; };
  database->lookup_certificates_issued_by = [](GTlsDatabase*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags,
                                               GCancellable*, GError**) -> GList* { return nullptr; };
}

// The system's anchors, read once, for the default handling of a trust challenge.
GTlsDatabase* systemDatabase() {
  static GTlsDatabase* database = [] {
    GTlsBackend* backend = g_tls_backend_get_default();
    return G_TLS_BACKEND_GET_INTERFACE(backend)->get_default_database(backend);
  }();
  return database;
}

// The TLS backend builds every new connection's credentials from the default database when that
// is one of its own: for the system's anchors that means reading the whole trust store from disk,
// for each connection, on the thread that makes it. Our connections never trust through the
// default database (the delegate decides, or systemDatabase() does), so the default is one with
// no anchors, set before the first TLS connection.
void useAnchorlessDefaultDatabase() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto database = glib::GRef<GTlsDatabase>::adopt(G_TLS_DATABASE(g_object_new(anchorless_database_get_type(), nullptr)));
    g_tls_backend_set_default_database(g_tls_backend_get_default(), database.get());
  });
}

// Whether a connection to `uri` stays on this machine: its host is a loopback address or
// "localhost".
bool isLoopbackDestination(const gchar* uri) {
  char* rawHost = nullptr;
  if (!g_uri_split_network(uri, G_URI_FLAGS_NONE, nullptr, &rawHost, nullptr, nullptr)) return false;
  glib::GCharPtr host(rawHost);
  if (!host) return false;
  if (g_ascii_strcasecmp(host.get(), "localhost") == 0) return true;
  auto address = glib::GRef<GInetAddress>::adopt(g_inet_address_new_from_string(host.get()));
  return address && g_inet_address_get_is_loopback(address.get());
}

gchar** directConnection() {
  const gchar* direct[] = {"direct://", nullptr};
  return g_strdupv(const_cast<gchar**>(direct));
}

// The proxy resolution of our sessions. A loopback destination is reached directly: a proxy
// elsewhere cannot reach this machine's own loopback, and the system's resolver answers on a
// worker thread, a round trip per connection. Every other destination asks the system's resolver.
struct LocalDirectResolver {
  GObject parent;
};
struct LocalDirectResolverClass {
  GObjectClass parent;
};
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
    auto task = glib::GRef<GTask>::adopt(g_task_new(resolver, cancellable, callback, data));
    if (isLoopbackDestination(uri)) {
      g_task_return_pointer(task.get(), directConnection(), reinterpret_cast<GDestroyNotify>(g_strfreev));
      return;
    }
    g_proxy_resolver_lookup_async(
        g_proxy_resolver_get_default(), uri, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto task = glib::GRef<GTask>::adopt(G_TASK(data));
          glib::GErrorPtr error;
          gchar** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error.out());
          if (proxies) {
            g_task_return_pointer(task.get(), proxies, reinterpret_cast<GDestroyNotify>(g_strfreev));
          } else {
            g_task_return_error(task.get(), g_error_copy(error.get()));
          }
        },
        task.release());
  };
  iface->lookup_finish = [](GProxyResolver*, GAsyncResult* result, GError** error) -> gchar** {
    return static_cast<gchar**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

GProxyResolver* localDirectResolver() {
  static GProxyResolver* resolver = G_PROXY_RESOLVER(g_object_new(local_direct_resolver_get_type(), nullptr));
  return resolver;
}

}  // namespace

struct URLConnection::Impl {
  std::shared_ptr<URLConnection> keepAlive;  // until the request ends
  std::shared_ptr<URLConnectionDelegate> delegate;
  glib::GRef<SoupSession> session;
  glib::GRef<SoupMessage> message;
  glib::GRef<GCancellable> cancellable = glib::GRef<GCancellable>::adopt(g_cancellable_new());
  glib::GRef<GInputStream> stream;
  std::string host;
  int port = 0;
  bool secure = false;
  bool trustDecided = false;  // for the connection the message is on now
  bool cancelled = false;     // by the delegate: no callback follows
  bool refused = false;       // the trust decision said no without the delegate cancelling
  bool ended = false;
  std::optional<goffset> expectedBytes;  // the body's promised length, when the bytes read must match it
  goffset receivedBytes = 0;

  ~Impl() {
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
  }

  URLConnection& owner() { return *keepAlive; }

  // Ends the request once: releases the connection's hold on itself after the current callback.
  void end() {
    if (ended) return;
    ended = true;
    auto self = std::move(keepAlive);
    DispatchQueue::main().async([self] {});
  }

  void fail(const Error& error) {
    if (ended || cancelled) return;
    auto self = keepAlive;
    delegate->connectionDidFailWithError(*self, error);
    end();
  }

  // The trust decision for the chain the server presented. Answers whether to go on.
  bool decideTrust(GTlsCertificate* peer) {
    auto self = keepAlive;
    if (!peer) {
      // An https exchange without a server certificate is never trusted.
      AuthenticationChallenge challenge(
          NSURLAuthenticationMethodServerTrust,
          std::make_shared<security::ServerTrust>(std::vector<security::Certificate>{}, host, port));
      if (delegate->connectionCanAuthenticateAgainstProtectionSpace(*self, challenge.authenticationMethod())) {
        delegate->connectionWillSendRequestForAuthenticationChallenge(*self, challenge);
      }
      return false;
    }
    AuthenticationChallenge challenge(NSURLAuthenticationMethodServerTrust,
                                      security::ServerTrust::fromPeerCertificate(peer, host, port));
    if (!delegate->connectionCanAuthenticateAgainstProtectionSpace(*self, challenge.authenticationMethod())) {
      challenge.performDefaultHandling();
    } else {
      delegate->connectionWillSendRequestForAuthenticationChallenge(*self, challenge);
    }
    if (cancelled) return false;
    switch (challenge.answer()) {
      case AuthenticationChallenge::Answer::UseCredential:
        return true;
      case AuthenticationChallenge::Answer::DefaultHandling: {
        // The system's own decision: the chain must lead to a system anchor and name the host.
        GTlsDatabase* system = systemDatabase();
        if (!system) return false;
        auto identity = glib::GRef<GSocketConnectable>::adopt(
            g_network_address_new(host.c_str(), static_cast<guint16>(port)));
        GTlsCertificateFlags flags =
            g_tls_database_verify_chain(system, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
                                        nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
        return flags == 0;
      }
      case AuthenticationChallenge::Answer::None:
        return false;
    }
    return false;
  }

  static gboolean onAcceptCertificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    bool accepted = impl->decideTrust(peer);
    impl->trustDecided = accepted;
    return accepted;
  }

  // Just before the request is written. A connection that skipped the full handshake (a reused
  // connection or a resumed TLS session) never asked about its certificate: ask now.
  static void onStarting(SoupMessage* message, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->cancelled || impl->refused) {
      g_cancellable_cancel(impl->cancellable.get());
      return;
    }
    if (!impl->secure) {
      GUri* uri = soup_message_get_uri(message);
      impl->secure = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
      impl->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
      impl->port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
      if (!impl->secure) return;
    }
    if (impl->trustDecided) {
      impl->trustDecided = false;
      return;
    }
    if (!impl->decideTrust(soup_message_get_tls_peer_certificate(message))) {
      if (!impl->cancelled) impl->refused = true;
      g_cancellable_cancel(impl->cancellable.get());
    }
  }

  // A redirect to another address: its connection is decided anew. A redirect from TLS to a plain
  // connection is decided as a TLS exchange that presents no certificate: refused unless the
  // delegate accepts a server that proves nothing.
  static void onRestarted(SoupMessage* message, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    GUri* uri = soup_message_get_uri(message);
    bool wasSecure = impl->secure;
    impl->secure = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
    if (impl->secure) keepDefaultTlsDatabase();
    if (wasSecure && !impl->secure) {
      impl->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
      impl->port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 80;
      // Stays marked secure so that nothing after this counts as a plain exchange.
      impl->secure = true;
      if (!impl->decideTrust(nullptr)) {
        if (!impl->cancelled) impl->refused = true;
        g_cancellable_cancel(impl->cancellable.get());
      }
      return;
    }
    impl->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    impl->port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : (impl->secure ? 443 : 80);
    impl->trustDecided = false;
  }

  static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    glib::GErrorPtr error;
    auto stream = glib::GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (impl->cancelled || impl->ended) {
      impl->end();
      return;
    }
    if (impl->refused) {
      impl->fail(urlError(URLErrorServerCertificateUntrusted, "The server's certificate is not trusted."));
      return;
    }
    if (!stream) {
      impl->fail(errorFrom(error.get()));
      return;
    }
    impl->stream = std::move(stream);
    HTTPURLResponse response;
    response.statusCode = soup_message_get_status(impl->message.get());
    response.url = glib::takeString(g_uri_to_string(soup_message_get_uri(impl->message.get())));
    SoupMessageHeaders* headers = soup_message_get_response_headers(impl->message.get());
    SoupMessageHeadersIter iter;
    const char *name, *value;
    soup_message_headers_iter_init(&iter, headers);
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      auto& fields = response.allHeaderFields;
      auto same = std::find_if(fields.begin(), fields.end(),
                               [&](const auto& f) { return strcasecmp(f.first.c_str(), name) == 0; });
      if (same == fields.end()) {
        fields.emplace_back(name, value);
      } else {
        same->second += std::string(", ") + value;
      }
    }
    // A body that ends before its promised length is a lost connection, not a finished load. The
    // length is the one on the wire, so only a body that no decoder changes can be checked.
    const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
    bool noBody = g_strcmp0(soup_message_get_method(impl->message.get()), "HEAD") == 0 || response.statusCode == 204 ||
                  response.statusCode == 304 || (response.statusCode >= 100 && response.statusCode < 200);
    if (!noBody && (!encoding || g_ascii_strcasecmp(encoding, "identity") == 0) &&
        soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      impl->expectedBytes = soup_message_headers_get_content_length(headers);
    }
    auto self = impl->keepAlive;
    impl->delegate->connectionDidReceiveResponse(*self, response);
    impl->readNext();
  }

  void readNext() {
    if (cancelled || ended) {
      end();
      return;
    }
    g_input_stream_read_bytes_async(stream.get(), kReadChunk, G_PRIORITY_DEFAULT, cancellable.get(), onRead, this);
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    glib::GErrorPtr error;
    glib::GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (impl->cancelled || impl->ended) {
      impl->end();
      return;
    }
    if (!bytes) {
      impl->fail(errorFrom(error.get()));
      return;
    }
    gsize size = 0;
    auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    auto self = impl->keepAlive;
    if (size == 0) {
      if (impl->expectedBytes && impl->receivedBytes < *impl->expectedBytes) {
        impl->fail(urlError(URLErrorNetworkConnectionLost, "The network connection was lost."));
        return;
      }
      impl->delegate->connectionDidFinishLoading(*self);
      impl->end();
      return;
    }
    impl->receivedBytes += static_cast<goffset>(size);
    std::vector<uint8_t> chunk(p, p + size);
    bytes.reset();
    impl->delegate->connectionDidReceiveData(*self, chunk);
    impl->readNext();
  }
};

URLConnection::URLConnection() : impl_(std::make_unique<Impl>()) {}

URLConnection::~URLConnection() = default;

std::shared_ptr<URLConnection> URLConnection::initWithUnsupportedURLDelegate(
    std::shared_ptr<URLConnectionDelegate> delegate) {
  auto connection = std::shared_ptr<URLConnection>(new URLConnection());
  connection->impl_->delegate = std::move(delegate);
  connection->impl_->keepAlive = connection;
  auto* impl = connection->impl_.get();
  DispatchQueue::main().async(
      [impl, keep = connection] { impl->fail(urlError(URLErrorUnsupportedURL, "unsupported URL")); });
  return connection;
}

std::shared_ptr<URLConnection> URLConnection::initWithRequestDelegate(const URLRequest& request,
                                                                      std::shared_ptr<URLConnectionDelegate> delegate) {
  VDR_ASSERT_MAIN_THREAD();
  if (!delegate) return nullptr;
  std::string scheme = request.url.scheme();
  if (scheme != "http" && scheme != "https") return initWithUnsupportedURLDelegate(std::move(delegate));

  glib::GUriPtr uri(
      g_uri_parse(request.url.absoluteString().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) {
    return initWithUnsupportedURLDelegate(std::move(delegate));
  }
  auto message = glib::GRef<SoupMessage>::adopt(soup_message_new_from_uri(request.httpMethod.c_str(), uri.get()));
  if (!message) return nullptr;
  auto connection = std::shared_ptr<URLConnection>(new URLConnection());
  auto* impl = connection->impl_.get();
  impl->delegate = std::move(delegate);
  impl->keepAlive = connection;
  impl->message = message;
  impl->secure = scheme == "https";
  impl->host = g_uri_get_host(uri.get());
  impl->port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : (impl->secure ? 443 : 80);

  // A session of its own for each request: the request's time-out is the session's I/O time-out
  // (a request fails once it has waited that long without progress). No system anchors: every
  // TLS handshake reports its certificate for the delegate to decide.
  guint timeout = static_cast<guint>(request.timeoutInterval > 0 ? request.timeoutInterval + 0.999 : 0);
  // The session's user agent goes on every message; a request's own one takes its place.
  std::string agent = request.valueForHTTPHeaderField("User-Agent").value_or(userAgent());
  impl->session = glib::GRef<SoupSession>::adopt(
      soup_session_new_with_options("timeout", timeout, "idle-timeout", timeout, "user-agent", agent.c_str(), nullptr));
  soup_session_set_tls_database(impl->session.get(), nullptr);
  soup_session_set_proxy_resolver(impl->session.get(), localDirectResolver());
  useAnchorlessDefaultDatabase();
  if (impl->secure) keepDefaultTlsDatabase();
  soup_session_add_feature(impl->session.get(),
                           SOUP_SESSION_FEATURE(HTTPCookieStorage::sharedHTTPCookieStorage().soupCookieJar()));
  soup_message_set_first_party(message.get(), soup_message_get_uri(message.get()));

  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  if (!request.httpBody.empty()) {
    glib::GBytesPtr body(g_bytes_new(request.httpBody.data(), request.httpBody.size()));
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    std::string contentType = type ? type : "";
    soup_message_set_request_body_from_bytes(message.get(), contentType.empty() ? nullptr : contentType.c_str(),
                                             body.get());
  }
  if (request.cachePolicy == URLRequestCachePolicy::ReloadIgnoringLocalCacheData) {
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NEW_CONNECTION);
  }

  g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(Impl::onAcceptCertificate), impl);
  g_signal_connect(message.get(), "starting", G_CALLBACK(Impl::onStarting), impl);
  g_signal_connect(message.get(), "restarted", G_CALLBACK(Impl::onRestarted), impl);
  soup_session_send_async(impl->session.get(), message.get(), G_PRIORITY_DEFAULT, impl->cancellable.get(), Impl::onSent,
                          impl);
  return connection;
}

void URLConnection::cancel() {
  VDR_ASSERT_MAIN_THREAD();
  if (impl_->cancelled || impl_->ended) return;
  impl_->cancelled = true;
  g_cancellable_cancel(impl_->cancellable.get());
  // The pending operation comes back cancelled and ends the request quietly.
  if (!impl_->message) impl_->end();
}

bool URLConnection::isCancelled() const { return impl_->cancelled; }

}  // namespace platform::network
