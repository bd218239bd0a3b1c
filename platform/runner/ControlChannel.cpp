#include "platform/runner/ControlChannel.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/glib/GRef.h"
#include "platform/runner/ControlCommands.h"

namespace platform::runner {

// The main loop never waits for a client: sockets are read and written without blocking, and what
// a client may cost is bounded. A longer line, or more answers waiting than the bound because the
// client does not read them, closes that client; a client beyond the limit is turned away.
constexpr size_t kMaxLineBytes = 64 * 1024;
constexpr size_t kMaxWaitingAnswerBytes = 1024 * 1024;
constexpr size_t kMaxClients = 16;
// Read from one client per turn of the main loop, so that a client that floods the socket shares
// the loop with everything else (a signal to end, the other clients, the window).
constexpr size_t kReadPerTurn = 64 * 1024;

namespace {

constexpr char kLineTooLong[] = "error line too long\n";
constexpr char kTooManyClients[] = "error too many clients\n";

}  // namespace

struct ControlChannel::Impl {
  struct Client;

  glib::GRef<GSocketService> service;
  std::string path;
  std::vector<std::shared_ptr<Client>> clients;

  void accept(GSocketConnection* connection);
  void drop(Client* client, const char* reason);
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    static_cast<Impl*>(data)->accept(connection);
    return TRUE;
  }
};

// One connection. The channel's list owns it; a callback that runs commands holds it alive until it
// returns, since a command or a failed write may drop it meanwhile.
struct ControlChannel::Impl::Client {
  Impl* channel;
  glib::GRef<GSocketConnection> connection;
  GPollableInputStream* input;
  GPollableOutputStream* output;
  glib::GSourcePtr readSource;
  glib::GSourcePtr writeSource;
  std::string incoming;  // bytes after the last complete line
  std::string outgoing;  // answers the socket has not taken yet
  bool dropped = false;
  bool ending = false;  // the client has sent its last byte: close once its answers are written

  Client(Impl* owner, GSocketConnection* c)
      : channel(owner),
        connection(glib::GRef<GSocketConnection>::ref(c)),
        input(G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(G_IO_STREAM(c)))),
        output(G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(G_IO_STREAM(c)))) {}

  ~Client() { close(); }

  // Stops every source and closes the socket (closing a socket never blocks).
  void close() {
    stopReading();
    stopWriting();
    if (connection) g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    connection.reset();
  }

  void stopReading() {
    if (!readSource) return;
    g_source_destroy(readSource.get());
    readSource.reset();
  }

  void stopWriting() {
    if (!writeSource) return;
    g_source_destroy(writeSource.get());
    writeSource.reset();
  }

  std::shared_ptr<Client> self() {
    for (const auto& c : channel->clients)
      if (c.get() == this) return c;
    return nullptr;
  }

  void startReading() {
    readSource.reset(g_pollable_input_stream_create_source(input, nullptr));
    g_source_set_callback(readSource.get(), G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                            auto keep = static_cast<Client*>(data)->self();
                            if (!keep) return G_SOURCE_REMOVE;
                            keep->readable();
                            return keep->readSource ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(readSource.get(), nullptr);
  }

  // Reads what has arrived, at most kReadPerTurn bytes, and runs each complete line.
  void readable() {
    char buffer[16 * 1024];
    size_t taken = 0;
    while (!dropped && readSource && taken < kReadPerTurn) {
      GError* raw = nullptr;
      gssize n = g_pollable_input_stream_read_nonblocking(input, buffer, sizeof buffer, nullptr, &raw);
      glib::GErrorPtr error(raw);
      if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) break;
      if (n < 0) {
        channel->drop(this, nullptr);  // the client has gone
        return;
      }
      if (n == 0) {
        // The client has sent everything: answer what it sent (a last line may lack its line
        // break), then close.
        stopReading();
        ending = true;
        if (!incoming.empty()) incoming += '\n';
        runCompleteLines();
        return;
      }
      taken += static_cast<size_t>(n);
      incoming.append(buffer, static_cast<size_t>(n));
      runCompleteLines();
    }
  }

  void runCompleteLines() {
    size_t start = 0;
    for (size_t end; !dropped && (end = incoming.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end - start > kMaxLineBytes) return refuseLongLine();
      std::string line = incoming.substr(start, end - start);
      if (g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr))
        outgoing += runControlCommand(line);
      else
        outgoing += "error the line is not UTF-8 text";
      outgoing += '\n';
      if (outgoing.size() > kMaxWaitingAnswerBytes && !write()) return;
      if (outgoing.size() > kMaxWaitingAnswerBytes) {
        channel->drop(this, "closed a client that does not read its answers");
        return;
      }
    }
    if (dropped) return;
    incoming.erase(0, start);
    if (incoming.size() > kMaxLineBytes) return refuseLongLine();
    write();
  }

  // Sends the error line with what the socket takes at once, then closes the client.
  void refuseLongLine() {
    incoming.clear();
    incoming.shrink_to_fit();
    outgoing += kLineTooLong;
    if (!write()) return;
    channel->drop(this, "closed a client whose line is longer than 65536 bytes");
  }

  // Writes what the socket takes now and waits for it to take more. Returns false when the client
  // was dropped.
  bool write() {
    while (!outgoing.empty()) {
      GError* raw = nullptr;
      gssize n = g_pollable_output_stream_write_nonblocking(output, outgoing.data(), outgoing.size(), nullptr, &raw);
      glib::GErrorPtr error(raw);
      if (n < 0 && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        if (!writeSource) startWriting();
        return true;
      }
      if (n <= 0) {
        channel->drop(this, nullptr);
        return false;
      }
      outgoing.erase(0, static_cast<size_t>(n));
    }
    if (outgoing.capacity() > kReadPerTurn) outgoing.shrink_to_fit();
    stopWriting();
    if (ending) {
      channel->drop(this, nullptr);
      return false;
    }
    return true;
  }

  void startWriting() {
    writeSource.reset(g_pollable_output_stream_create_source(output, nullptr));
    g_source_set_callback(writeSource.get(), G_SOURCE_FUNC(+[](GObject*, gpointer data) -> gboolean {
                            auto keep = static_cast<Client*>(data)->self();
                            if (!keep) return G_SOURCE_REMOVE;
                            // write() removes this source once everything is written.
                            if (!keep->write()) return G_SOURCE_REMOVE;
                            return keep->writeSource ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                          }),
                          this, nullptr);
    g_source_attach(writeSource.get(), nullptr);
  }
};

void ControlChannel::Impl::accept(GSocketConnection* connection) {
  if (clients.size() >= kMaxClients) {
    foundation::Log("Control channel: turned a client away: %zu are connected", clients.size());
    // What the socket takes at once; the connection is closed either way.
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(out), kTooManyClients,
                                               sizeof kTooManyClients - 1, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  auto client = std::make_shared<Client>(this, connection);
  clients.push_back(client);
  client->startReading();
}

void ControlChannel::Impl::drop(Client* client, const char* reason) {
  if (client->dropped) return;
  if (reason) foundation::Log("Control channel: %s", reason);
  client->dropped = true;
  client->close();
  clients.erase(std::remove_if(clients.begin(), clients.end(), [&](const auto& c) { return c.get() == client; }),
                clients.end());
}

ControlChannel::ControlChannel() : impl_(std::make_unique<Impl>()) {}

ControlChannel::~ControlChannel() {
  for (const auto& c : impl_->clients) {
    c->dropped = true;
    c->close();
  }
  impl_->clients.clear();
  if (impl_->service) {
    g_signal_handlers_disconnect_by_data(impl_->service.get(), impl_.get());
    g_socket_service_stop(impl_->service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(impl_->service.get()));
    unlink(impl_->path.c_str());
  }
}

bool ControlChannel::listen(const std::string& path, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = "exists and is not a socket";
      return false;
    }
    unlink(path.c_str());
  }
  auto address = glib::GRef<GSocketAddress>::adopt(g_unix_socket_address_new(path.c_str()));
  impl_->service = glib::GRef<GSocketService>::adopt(g_socket_service_new());
  GError* raw = nullptr;
  // Owner-only from the moment the socket exists.
  mode_t old = umask(0177);
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &raw);
  umask(old);
  glib::GErrorPtr gerror(raw);
  if (!ok) {
    *error = gerror ? gerror->message : "cannot listen";
    impl_->service.reset();
    return false;
  }
  chmod(path.c_str(), 0600);
  impl_->path = path;
  g_signal_connect(impl_->service.get(), "incoming", G_CALLBACK(Impl::onIncoming), impl_.get());
  g_socket_service_start(impl_->service.get());
  foundation::Log("Control channel listening on %s", path.c_str());
  return true;
}

}  // namespace platform::runner
