#include "RawHttpServer.h"

#include <chrono>
#include <future>

namespace testsupport {

using platform::glib::GRef;

RawHttpServer::RawHttpServer(std::string reply, const CertificateChain* chain) : reply_(std::move(reply)) {
  if (chain) {
    certificate_ = GRef<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_files(chain->pemPath.c_str(), chain->keyPath.c_str(), nullptr));
  }
  // Connections are accepted on a thread of the server's own, so that it serves while the
  // test's main thread waits.
  std::promise<void> listening;
  thread_ = std::thread([this, &listening] {
    g_main_context_push_thread_default(context_.get());
    listen();
    listening.set_value();
    while (!stopping_) g_main_context_iteration(context_.get(), TRUE);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    service_.reset();
    g_main_context_pop_thread_default(context_.get());
  });
  listening.get_future().wait();
}

RawHttpServer::~RawHttpServer() {
  stopping_ = true;
  g_main_context_wakeup(context_.get());
  thread_.join();
}

std::string RawHttpServer::url(const std::string& path) const {
  return (certificate_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
}

void RawHttpServer::listen() {
  service_ = GRef<GSocketService>::adopt(g_threaded_socket_service_new(4));
  auto loopback = GRef<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = GRef<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* bound = nullptr;
  g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  auto boundAddress = GRef<GSocketAddress>::adopt(bound);
  port_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
  g_signal_connect(service_.get(), "run", G_CALLBACK(onRun), this);
  g_socket_service_start(service_.get());
}

gboolean RawHttpServer::onRun(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<RawHttpServer*>(data);
  self->count(self->connections_);
  GIOStream* stream = G_IO_STREAM(connection);
  GRef<GIOStream> tls;
  if (self->certificate_) {
    tls = GRef<GIOStream>::adopt(g_tls_server_connection_new(stream, self->certificate_.get(), nullptr));
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), nullptr, nullptr)) return TRUE;
    stream = tls.get();
  }
  GInputStream* in = g_io_stream_get_input_stream(stream);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  self->count(self->requests_);
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  g_output_stream_write_all(out, self->reply_.data(), self->reply_.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  return TRUE;
}

void RawHttpServer::count(int& counter) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
  }
  changed_.notify_all();
}

bool RawHttpServer::waitFor(const int& counter, int count, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return counter >= count; });
}

}  // namespace testsupport
