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
    g_main_context_pop_thread_default(context_.get());
  });
  listening.get_future().wait();
}

RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // A handler still reading from a client that sends nothing, or writing to one that reads
  // nothing, gives up now.
  g_cancellable_cancel(cancellable_.get());
  g_main_context_wakeup(context_.get());
  thread_.join();
  // The listener is closed: no connection is accepted any more. The worker threads may still
  // hold connections accepted before; their handlers use this server until they return.
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return handlers_ == 0; });
  }
  g_signal_handlers_disconnect_by_data(service_.get(), this);
  service_.reset();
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
  g_signal_connect(service_.get(), "incoming", G_CALLBACK(onIncoming), this);
  g_signal_connect(service_.get(), "run", G_CALLBACK(onRun), this);
  g_socket_service_start(service_.get());
}

// Runs where the connection was accepted, before the threaded service hands it to a worker
// thread, so that the handler is counted before it can start.
gboolean RawHttpServer::onIncoming(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  auto* self = static_cast<RawHttpServer*>(data);
  std::lock_guard<std::mutex> lock(self->mutex_);
  ++self->handlers_;
  return FALSE;  // the service's own handler goes on to run the connection
}

gboolean RawHttpServer::onRun(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<RawHttpServer*>(data);
  if (!self->stopping_) self->serve(connection);
  std::lock_guard<std::mutex> lock(self->mutex_);
  --self->handlers_;
  // Under the lock: the destructor may go on the moment it sees no handler.
  self->changed_.notify_all();
  return TRUE;
}

void RawHttpServer::serve(GSocketConnection* connection) {
  count(connections_);
  GCancellable* cancellable = cancellable_.get();
  GIOStream* stream = G_IO_STREAM(connection);
  GRef<GIOStream> tls;
  if (certificate_) {
    tls = GRef<GIOStream>::adopt(g_tls_server_connection_new(stream, certificate_.get(), nullptr));
    if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls.get()), cancellable, nullptr)) return;
    stream = tls.get();
  }
  GInputStream* in = g_io_stream_get_input_stream(stream);
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, cancellable, nullptr);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  count(requests_);
  GOutputStream* out = g_io_stream_get_output_stream(stream);
  g_output_stream_write_all(out, reply_.data(), reply_.size(), nullptr, cancellable, nullptr);
  g_io_stream_close(stream, cancellable, nullptr);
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
