#include "platform/network/URLConnection.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/glib/GRef.h"
#include "platform/network/LoadingThread.h"
#include "platform/network/ProxyResolver.h"
#include "platform/network/TLSDatabases.h"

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

// The most body bytes read ahead of the delegate: the loading thread waits with the next read
// while more than this is on its way to the main thread.
constexpr size_t kReadAhead = 4 * kReadChunk;

}  // namespace

// The connection as the main thread sees it: the delegate and whether the request has ended.
struct URLConnection::Impl {
  struct Load;
  enum class Trust { Refused, Accepted, SystemDecides };

  std::shared_ptr<URLConnection> keepAlive;  // until the request ends or is cancelled
  std::shared_ptr<URLConnectionDelegate> delegate;
  std::shared_ptr<Load> load;  // none for a request that never reaches the network
  bool cancelled = false;      // by the delegate: no callback follows
  bool ended = false;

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

  // The delegate's trust decision for the chain a server presented at host:port. No certificate
  // stands for a TLS exchange that presents none, which is never trusted.
  Trust decideTrust(GTlsCertificate* peer, const std::string& host, int port) {
    if (ended || cancelled) return Trust::Refused;
    auto self = keepAlive;
    auto trust = peer ? security::ServerTrust::fromPeerCertificate(peer, host, port)
                      : std::make_shared<security::ServerTrust>(std::vector<security::Certificate>{}, host, port);
    AuthenticationChallenge challenge(NSURLAuthenticationMethodServerTrust, std::move(trust));
    if (!delegate->connectionCanAuthenticateAgainstProtectionSpace(*self, challenge.authenticationMethod())) {
      if (!peer) return Trust::Refused;
      challenge.performDefaultHandling();
    } else {
      delegate->connectionWillSendRequestForAuthenticationChallenge(*self, challenge);
    }
    if (cancelled || !peer) return Trust::Refused;
    switch (challenge.answer()) {
      case AuthenticationChallenge::Answer::UseCredential:
        return Trust::Accepted;
      case AuthenticationChallenge::Answer::DefaultHandling:
        return Trust::SystemDecides;
      case AuthenticationChallenge::Answer::None:
        return Trust::Refused;
    }
    return Trust::Refused;
  }
};

// One request's work on the loading thread. What the delegate hears goes to the main thread.
struct URLConnection::Impl::Load {
  std::shared_ptr<Load> self;          // until the request ends on the loading thread
  std::weak_ptr<URLConnection> owner;  // gone once the connection has ended or been cancelled
  std::atomic<bool> cancelled{false};  // set on the main thread

  // Set on the main thread before the request is handed over.
  glib::GRef<SoupMessage> message;
  glib::GRef<GCancellable> cancellable = glib::GRef<GCancellable>::adopt(g_cancellable_new());
  glib::GRef<SoupCookieJar> jar;
  std::string agent;
  guint timeout = 0;
  std::string host;
  int port = 0;
  bool secure = false;

  // Loading thread.
  glib::GRef<SoupSession> session;
  glib::GRef<GInputStream> stream;
  bool trustDecided = false;  // for the connection the message is on now
  bool refused = false;       // the trust decision said no without the delegate cancelling
  bool finished = false;
  std::optional<goffset> expectedBytes;  // the body's promised length, when the bytes read must match it
  goffset receivedBytes = 0;

  // Both threads: body bytes read but not yet handed to the delegate, and whether reading waits for them.
  std::mutex readAheadLock;
  size_t readAhead = 0;
  bool waiting = false;

  // Loading thread: what the main thread is to run, gathered until this thread has nothing more
  // to do at once (or the request ends), then sent together: one wake-up of the main loop for
  // a response, its first bytes and its end when they come at once.
  std::vector<std::function<void()>> outbox;
  bool flushScheduled = false;

  void toMainThread(std::function<void()> block) {
    outbox.push_back(std::move(block));
    if (finished) return flush();
    if (flushScheduled) return;
    flushScheduled = true;
    LoadingThread::shared().post([load = self] { load->flush(); }, G_PRIORITY_DEFAULT_IDLE);
  }

  void flush() {
    flushScheduled = false;
    if (outbox.empty()) return;
    DispatchQueue::main().async([blocks = std::move(outbox)] {
      for (const auto& block : blocks) block();
    });
    outbox.clear();
  }

  // Runs `callback` on the main thread with the connection, unless it has ended or been
  // cancelled by then.
  void deliver(std::function<void(URLConnection&, Impl&)> callback) {
    toMainThread([owner = owner, callback = std::move(callback)] {
      auto connection = owner.lock();
      if (!connection) return;
      Impl& impl = *connection->impl_;
      if (impl.cancelled || impl.ended) return;
      callback(*connection, impl);
    });
  }

  void fail(const Error& error) {
    deliver([error](URLConnection&, Impl& impl) { impl.fail(error); });
    finish();
  }

  // The loading thread is done with the request: its session and streams go, and the load lets
  // go of itself once the current callback has returned.
  void finish() {
    if (finished) return;
    finished = true;
    flush();
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
    stream.reset();
    message.reset();
    session.reset();
    LoadingThread::shared().post([done = std::move(self)] {});
  }

  void start() {
    // A session of its own for each request: the request's time-out is the session's I/O
    // time-out (a request fails once it has waited that long without progress). No system
    // anchors: every TLS handshake reports its certificate for the delegate to decide. The
    // session's user agent goes on every message; a request's own one takes its place.
    session = glib::GRef<SoupSession>::adopt(soup_session_new_with_options("timeout", timeout, "idle-timeout", timeout,
                                                                           "user-agent", agent.c_str(), nullptr));
    soup_session_set_tls_database(session.get(), nullptr);
    soup_session_set_proxy_resolver(session.get(), localDirectResolver());
    soup_session_add_feature(session.get(), SOUP_SESSION_FEATURE(jar.get()));
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(onAcceptCertificate), this);
    g_signal_connect(message.get(), "starting", G_CALLBACK(onStarting), this);
    g_signal_connect(message.get(), "restarted", G_CALLBACK(onRestarted), this);
    soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(), onSent, this);
  }

  // Main thread: the delegate hears nothing more of the request; its pending operation comes
  // back cancelled and ends the load. The cancellable is cancelled on the loading thread, where
  // the operations that listen to it run.
  static void cancel(const std::shared_ptr<Load>& load) {
    load->cancelled = true;
    LoadingThread::shared().post([load] { g_cancellable_cancel(load->cancellable.get()); });
  }

  // The trust decision for the chain the server presented: the delegate's, on the main thread,
  // while this thread waits; where it leaves the decision to the system, the chain must lead to
  // a system anchor and name the host.
  bool decideTrust(GTlsCertificate* peer) {
    if (cancelled) return false;
    flush();
    Trust answer = askMainThread<Trust>([&] {
      auto connection = owner.lock();
      return connection ? connection->impl_->decideTrust(peer, host, port) : Trust::Refused;
    });
    if (answer != Trust::SystemDecides) return answer == Trust::Accepted;
    GTlsDatabase* system = systemDatabase();
    if (!system) return false;
    auto identity =
        glib::GRef<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), static_cast<guint16>(port)));
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(system, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
                                    G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    return flags == 0;
  }

  static gboolean onAcceptCertificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
    auto* load = static_cast<Load*>(data);
    bool accepted = load->decideTrust(peer);
    load->trustDecided = accepted;
    return accepted;
  }

  // Just before the request is written. A connection that skipped the full handshake (a reused
  // connection or a resumed TLS session) never asked about its certificate: ask now.
  static void onStarting(SoupMessage* message, gpointer data) {
    auto* load = static_cast<Load*>(data);
    if (load->cancelled || load->refused) {
      g_cancellable_cancel(load->cancellable.get());
      return;
    }
    if (!load->secure) {
      GUri* uri = soup_message_get_uri(message);
      load->secure = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
      load->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
      load->port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 443;
      if (!load->secure) return;
    }
    if (load->trustDecided) {
      load->trustDecided = false;
      return;
    }
    if (!load->decideTrust(soup_message_get_tls_peer_certificate(message))) {
      if (!load->cancelled) load->refused = true;
      g_cancellable_cancel(load->cancellable.get());
    }
  }

  // A redirect to another address: its connection is decided anew. A redirect from TLS to a plain
  // connection is decided as a TLS exchange that presents no certificate: refused unless the
  // delegate accepts a server that proves nothing.
  static void onRestarted(SoupMessage* message, gpointer data) {
    auto* load = static_cast<Load*>(data);
    GUri* uri = soup_message_get_uri(message);
    bool wasSecure = load->secure;
    load->secure = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
    if (wasSecure && !load->secure) {
      load->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
      load->port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 80;
      // Stays marked secure so that nothing after this counts as a plain exchange.
      load->secure = true;
      if (!load->decideTrust(nullptr)) {
        if (!load->cancelled) load->refused = true;
        g_cancellable_cancel(load->cancellable.get());
      }
      return;
    }
    load->host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    load->port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : (load->secure ? 443 : 80);
    load->trustDecided = false;
  }

  static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* load = static_cast<Load*>(data);
    glib::GErrorPtr error;
    auto stream = glib::GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
    if (load->cancelled) {
      load->finish();
      return;
    }
    if (load->refused) {
      load->fail(urlError(URLErrorServerCertificateUntrusted, "The server's certificate is not trusted."));
      return;
    }
    if (!stream) {
      load->fail(errorFrom(error.get()));
      return;
    }
    load->stream = std::move(stream);
    HTTPURLResponse response;
    response.statusCode = soup_message_get_status(load->message.get());
    response.url = glib::takeString(g_uri_to_string(soup_message_get_uri(load->message.get())));
    SoupMessageHeaders* headers = soup_message_get_response_headers(load->message.get());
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
    bool noBody = g_strcmp0(soup_message_get_method(load->message.get()), "HEAD") == 0 || response.statusCode == 204 ||
                  response.statusCode == 304 || (response.statusCode >= 100 && response.statusCode < 200);
    if (!noBody && (!encoding || g_ascii_strcasecmp(encoding, "identity") == 0) &&
        soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      load->expectedBytes = soup_message_headers_get_content_length(headers);
    }
    load->deliver([response = std::move(response)](URLConnection& connection, Impl& impl) {
      impl.delegate->connectionDidReceiveResponse(connection, response);
    });
    load->readNext();
  }

  void readNext() {
    if (cancelled || finished) {
      finish();
      return;
    }
    g_input_stream_read_bytes_async(stream.get(), kReadChunk, G_PRIORITY_DEFAULT, cancellable.get(), onRead, this);
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* load = static_cast<Load*>(data);
    glib::GErrorPtr error;
    glib::GBytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
    if (load->cancelled) {
      load->finish();
      return;
    }
    if (!bytes) {
      load->fail(errorFrom(error.get()));
      return;
    }
    gsize size = 0;
    auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes.get(), &size));
    if (size == 0) {
      if (load->expectedBytes && load->receivedBytes < *load->expectedBytes) {
        load->fail(urlError(URLErrorNetworkConnectionLost, "The network connection was lost."));
        return;
      }
      load->deliver([](URLConnection& connection, Impl& impl) {
        impl.delegate->connectionDidFinishLoading(connection);
        impl.end();
      });
      load->finish();
      return;
    }
    load->receivedBytes += static_cast<goffset>(size);
    std::vector<uint8_t> chunk(p, p + size);
    bytes.reset();
    {
      std::lock_guard<std::mutex> lock(load->readAheadLock);
      load->readAhead += size;
    }
    load->toMainThread([load = load->self, chunk = std::move(chunk)] {
      if (auto connection = load->owner.lock()) {
        Impl& impl = *connection->impl_;
        if (!impl.cancelled && !impl.ended) impl.delegate->connectionDidReceiveData(*connection, chunk);
      }
      load->consumed(chunk.size());
    });
    {
      std::lock_guard<std::mutex> lock(load->readAheadLock);
      if (load->readAhead > kReadAhead) {
        load->waiting = true;
        return;
      }
    }
    load->readNext();
  }

  // Main thread: the delegate has had `size` bytes; reading goes on once little enough waits.
  void consumed(size_t size) {
    std::lock_guard<std::mutex> lock(readAheadLock);
    readAhead -= size;
    if (!waiting || readAhead > kReadAhead / 2) return;
    waiting = false;
    LoadingThread::shared().post([load = self] { load->readNext(); });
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

  auto load = std::make_shared<Impl::Load>();
  load->self = load;
  load->owner = connection;
  load->message = message;
  load->secure = scheme == "https";
  load->host = g_uri_get_host(uri.get());
  load->port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : (load->secure ? 443 : 80);
  load->timeout = static_cast<guint>(request.timeoutInterval > 0 ? request.timeoutInterval + 0.999 : 0);
  load->agent = request.valueForHTTPHeaderField("User-Agent").value_or(userAgent());
  load->jar = glib::GRef<SoupCookieJar>::ref(HTTPCookieStorage::sharedHTTPCookieStorage().soupCookieJar());
  impl->load = load;
  useAnchorlessDefaultDatabase();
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
  LoadingThread::shared().post([load] { load->start(); });
  return connection;
}

void URLConnection::cancel() {
  VDR_ASSERT_MAIN_THREAD();
  if (impl_->cancelled || impl_->ended) return;
  impl_->cancelled = true;
  if (impl_->load) Impl::Load::cancel(impl_->load);
  impl_->end();
}

bool URLConnection::isCancelled() const { return impl_->cancelled; }

}  // namespace platform::network
