#include "platform/runner/ControlChannel.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/foundation/Log.h"
#include "platform/runner/ControlCommands.h"

namespace platform::runner {

struct ControlChannel::Impl {
  GSocketService* service = nullptr;
  std::string path;
};

namespace {

struct Connection {
  GSocketConnection* connection;
  GDataInputStream* input;
};

void readNext(Connection* c);

void onLine(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) {
    g_object_unref(c->input);
    g_object_unref(c->connection);
    delete c;
    return;
  }
  std::string answer = runControlCommand(line) + "\n";
  g_free(line);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection));
  g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
  readNext(c);
}

void readNext(Connection* c) { g_data_input_stream_read_line_async(c->input, G_PRIORITY_DEFAULT, nullptr, onLine, c); }

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  auto* c = new Connection{G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
  c->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  readNext(c);
  return TRUE;
}

}  // namespace

ControlChannel::ControlChannel() : impl_(std::make_unique<Impl>()) {}

ControlChannel::~ControlChannel() {
  if (impl_->service) {
    g_socket_service_stop(impl_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(impl_->service));
    g_object_unref(impl_->service);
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
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  impl_->service = g_socket_service_new();
  GError* gerror = nullptr;
  // Owner-only from the moment the socket exists.
  mode_t old = umask(0177);
  bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(impl_->service), address, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &gerror);
  umask(old);
  g_object_unref(address);
  if (!ok) {
    *error = gerror ? gerror->message : "cannot listen";
    g_clear_error(&gerror);
    return false;
  }
  chmod(path.c_str(), 0600);
  impl_->path = path;
  g_signal_connect(impl_->service, "incoming", G_CALLBACK(onIncoming), nullptr);
  g_socket_service_start(impl_->service);
  foundation::Log("Control channel listening on %s", path.c_str());
  return true;
}

}  // namespace platform::runner
