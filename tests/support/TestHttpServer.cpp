/*
 * Serves prepared answers over HTTP or HTTPS on a loopback port and records what clients asked
 * for. Impl, which libsoup's handler receives as a raw pointer, holds the server, the routes and
 * the records: the setters fill the routes, handle records each request and answers from the route
 * for its path, and requests() exposes the records. Requests are handled only while the main
 * context that the server was created on runs, so a test must keep serving it.
 */
#include "TestHttpServer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

#include "platform/glib/GRef.h"

namespace testsupport {

HttpResponse HttpResponse::redirect(const std::string& location, unsigned status) {
  HttpResponse response;
  response.status = status;
  response.headers = {{"Location", location}};
  return response;
}

HttpResponse HttpResponse::hang() {
  HttpResponse response;
  response.neverAnswers = true;
  return response;
}

struct TestHttpServer::Impl {
  platform::glib::GRef<SoupServer> server;
  platform::glib::GRef<GTlsCertificate> certificate;
  bool tls = false;
  std::map<std::string, HttpResponse> routes;
  std::vector<HttpRequestRecord> requests;

  // Records the request first, so that unknown paths and hanging ones show up in requests() too.
  // Routes match the exact path without the query; a path with no route gets 404.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->record(msg, path);
    auto route = impl->routes.find(path);
    if (route == impl->routes.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
      return;
    }
    const HttpResponse& response = route->second;
    if (response.neverAnswers) {
      // Never unpaused: the connection stays open until the client gives up or the server goes.
      soup_server_message_pause(msg);
      return;
    }
    soup_server_message_set_status(msg, response.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (!response.body.empty()) {
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, response.body.data(),
                               response.body.size());
    }
  }

  void record(SoupServerMessage* msg, const char* path) {
    HttpRequestRecord record;
    record.method = soup_server_message_get_method(msg);
    record.path = path;
    GUri* uri = soup_server_message_get_uri(msg);
    record.target = g_uri_get_path(uri);
    // A request for /a?x=1 is routed by the path /a, while target becomes /a?x=1.
    if (const char* query = g_uri_get_query(uri)) record.target += std::string("?") + query;
    SoupMessageHeadersIter iter;
    const char *name, *value;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string lower(name);
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
      // Lower-casing makes lookups independent of how the client spelled the name. headerList
      // keeps every header line, while headers joins repeats: X-A: 1 followed by x-a: 2 gives one
      // entry x-a with the value 1, 2.
      record.headerList.emplace_back(lower, value);
      auto [entry, added] = record.headers.emplace(lower, value);
      if (!added) entry->second += std::string(", ") + value;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (platform::glib::GBytesPtr bytes{soup_message_body_flatten(body)}) {
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
      // The data pointer of an empty body may be null, which assign must not be given.
      record.body.assign(data ? data : "", size);
    }
    requests.push_back(std::move(record));
  }
};

TestHttpServer::TestHttpServer() : TestHttpServer(nullptr) {}

// Takes over the caller's reference to the certificate; null means plain HTTP.
TestHttpServer::TestHttpServer(GTlsCertificate* certificate) : impl_(new Impl) {
  impl_->certificate = platform::glib::GRef<GTlsCertificate>::adopt(certificate);
  impl_->tls = certificate != nullptr;
  impl_->server = platform::glib::GRef<SoupServer>::adopt(
      certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr));
  // A null path catches every request, so unknown paths reach handle as well.
  soup_server_add_handler(impl_->server.get(), nullptr, &Impl::handle, impl_, nullptr);
  platform::glib::GErrorPtr error;
  // A socket of our own, with room for many clients that connect at once while the main loop is
  // busy elsewhere (GIO's listeners queue only ten).
  auto socket = platform::glib::GRef<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error.out()));
  auto loopback = platform::glib::GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  // Port 0 lets the system choose a free port; port_ is read back from the server once it listens.
  auto address = platform::glib::GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  // The backlog has to be set before g_socket_listen to take effect.
  if (socket) g_socket_set_listen_backlog(socket.get(), 1024);
  bool listening = socket && g_socket_bind(socket.get(), address.get(), TRUE, error.out()) &&
                   g_socket_listen(socket.get(), error.out());
  int options = impl_->tls ? SOUP_SERVER_LISTEN_HTTPS : 0;
  if (!listening || !soup_server_listen_socket(impl_->server.get(), socket.get(),
                                               static_cast<SoupServerListenOptions>(options), error.out())) {
    std::string message = error.message();
    // The destructor does not run for a constructor that throws, so impl_ is freed here.
    delete impl_;
    throw std::runtime_error("the test server cannot listen: " + message);
  }
  platform::glib::GSListFull<g_uri_unref> uris(soup_server_get_uris(impl_->server.get()));
  if (uris) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
}

TestHttpServer::~TestHttpServer() {
  // Closes the listener and the open connections, paused ones included, while impl_ still exists,
  // as handle uses it.
  soup_server_disconnect(impl_->server.get());
  delete impl_;
}

GTlsCertificate* TestHttpServer::tlsCertificate() const { return impl_->certificate.get(); }

std::string TestHttpServer::url(const std::string& path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpServer::setPage(const std::string& path, const std::string& html) {
  HttpResponse page;
  page.headers = {{"Content-Type", "text/html"}};
  page.body = html;
  setResponse(path, std::move(page));
}

void TestHttpServer::setResponse(const std::string& path, HttpResponse response) {
  // Replaces any earlier answer for the path, from the next request on.
  impl_->routes[path] = std::move(response);
}

void TestHttpServer::setRedirect(const std::string& path, const std::string& location, unsigned status) {
  setResponse(path, HttpResponse::redirect(location, status));
}

void TestHttpServer::setNeverAnswers(const std::string& path) { setResponse(path, HttpResponse::hang()); }

// This is the live list: a later request may move its elements, so references to them must not be
// kept while the main context runs.
const std::vector<HttpRequestRecord>& TestHttpServer::requests() const { return impl_->requests; }

}  // namespace testsupport
