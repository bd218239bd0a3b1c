/*
 * Accepts connections on a Unix socket and answers each line of text by acting on the simulated
 * device or the running application. Once listen has bound the socket, the GLib main loop drives
 * the rest: onIncoming makes a Connection, readNext asks for one line, and onLine passes it to
 * ControlChannel::handle, writes the answer and asks for the next. So a connection has one command
 * in progress at a time and gets its answers in order. handle is static and needs no socket.
 */
#include "platform/device/ControlChannel.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/telephony/TelephonyNetworkInfo.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"

namespace platform::device {

using nlohmann::json;

struct ControlChannel::Impl {
  GSocketService* service = nullptr;
  std::string path;
};

namespace {

// Splits off at most maxWords - 1 words at white space and keeps the remainder as one last word,
// spaces included. With a limit of 4, "tap 3 0 hello big world" gives "tap", "3", "0" and "hello
// big world". A blank line gives no words.
std::vector<std::string> words(const std::string& line, size_t maxWords) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (out.size() + 1 < maxWords && in >> w) out.push_back(w);
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (!rest.empty()) out.push_back(rest);
  return out;
}

// Matches the short names without regard to case but returns the table's spelling: "lte" gives
// "CTRadioAccessTechnologyLTE". A name it does not know passes through unchanged.
std::string radioName(const std::string& value) {
  if (value.rfind("CTRadioAccessTechnology", 0) == 0) return value;
  static const char* known[] = {"GPRS",         "Edge",         "WCDMA",        "HSDPA", "HSUPA", "CDMA1x",
                                "CDMAEVDORev0", "CDMAEVDORevA", "CDMAEVDORevB", "eHRPD", "LTE"};
  for (const char* k : known) {
    if (g_ascii_strcasecmp(k, value.c_str()) == 0) return std::string("CTRadioAccessTechnology") + k;
  }
  return value;
}

struct Connection {
  GSocketConnection* connection;
  GDataInputStream* input;
};

void readNext(Connection* c);

void onLine(GObject* source, GAsyncResult* result, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  // No line means that the client closed the connection, reading failed or the line was not valid
  // UTF-8. No read is pending now, so the Connection can be freed here.
  if (!line) {
    g_object_unref(c->input);
    g_object_unref(c->connection);
    delete c;
    return;
  }
  std::string answer = ControlChannel::handle(line) + "\n";
  g_free(line);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(c->connection));
  g_output_stream_write_all(out, answer.data(), answer.size(), nullptr, nullptr, nullptr);
  readNext(c);
}

void readNext(Connection* c) { g_data_input_stream_read_line_async(c->input, G_PRIORITY_DEFAULT, nullptr, onLine, c); }

gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  // The service keeps its own reference only while the signal is handled, so the Connection takes
  // one to outlive this call.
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
  // lstat looks at the name itself, so a symbolic link is refused even when it leads to a socket.
  // A socket left by an earlier run is removed, since binding to an existing name fails.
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
  // Recorded only after binding succeeded, so the destructor does not remove a file that this
  // object did not create.
  impl_->path = path;
  g_signal_connect(impl_->service, "incoming", G_CALLBACK(onIncoming), nullptr);
  g_socket_service_start(impl_->service);
  foundation::Log("Control channel listening on %s", path.c_str());
  return true;
}

std::string ControlChannel::handle(const std::string& line) {
  auto w = words(line, 4);
  if (w.empty()) return "error empty command";
  const std::string& cmd = w[0];
  auto& app = ui::Application::sharedApplication();

  // A known command with the wrong number of words matches no branch and ends in the
  // unknown-command answer.
  if (cmd == "radio" && w.size() == 2) {
    std::optional<std::string> technology;
    if (w[1] != "none") technology = radioName(w[1]);
    telephony::changeRadioAccessTechnology(technology);
    return "ok";
  }
  if (cmd == "lifecycle" && w.size() == 2) {
    const std::string& e = w[1];
    if (e == "resign-active")
      app.resignActive();
    else if (e == "become-active")
      app.becomeActive();
    else if (e == "enter-background")
      app.enterBackground();
    else if (e == "enter-foreground")
      app.enterForeground();
    else if (e == "terminate")
      foundation::DispatchQueue::main().async([] { ui::Application::sharedApplication().terminate(); });
    else
      return "error unknown lifecycle event '" + e + "'";
    return "ok";
  }
  if (cmd == "locale" && w.size() == 2) {
    // Set before the notification goes out, so that observers reading the locale get the new one.
    Device::current().setLocaleIdentifier(w[1]);
    foundation::NotificationCenter::defaultCenter().postNotificationName(
        foundation::NSCurrentLocaleDidChangeNotification);
    return "ok";
  }
  if (cmd == "memory-warning" && w.size() == 1) {
    app.receiveMemoryWarning();
    return "ok";
  }
  if (cmd == "alerts" && w.size() == 1) {
    json list = json::array();
    for (const auto& alert : ui::AlertController::visibleAlerts()) {
      json buttons = json::array();
      for (const auto& a : alert->actions()) buttons.push_back(a.title);
      json fields = json::array();
      for (const auto& f : alert->textFields()) fields.push_back(f->text());
      list.push_back({{"id", alert->identifier()},
                      {"title", alert->title() ? json(*alert->title()) : json()},
                      {"message", alert->message() ? json(*alert->message()) : json()},
                      {"buttons", buttons},
                      {"fields", fields}});
    }
    // Without indentation the JSON stays on one line, as the protocol needs, and bytes that are
    // not UTF-8 are replaced where dump would otherwise throw.
    return "ok " + list.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (cmd == "tap" && (w.size() == 3 || w.size() == 4)) {
    int id = std::atoi(w[1].c_str());
    int index = std::atoi(w[2].c_str());
    for (const auto& alert : ui::AlertController::visibleAlerts()) {
      if (alert->identifier() != id) continue;
      if (index < 0 || static_cast<size_t>(index) >= alert->actions().size()) return "error no button " + w[2];
      // The text is typed before the tap, so the button's action finds it in the field. Only the
      // first field is filled; without a field the text is ignored. words never yields an empty
      // word, so "" stands for empty text.
      if (w.size() == 4 && !alert->textFields().empty()) alert->textFields()[0]->setText(w[3] == "\"\"" ? "" : w[3]);
      alert->tapActionAtIndex(static_cast<size_t>(index));
      return "ok";
    }
    return "error no alert " + w[1];
  }
  if (cmd == "opened-urls" && w.size() == 1) return "ok " + json(app.openedURLs()).dump();
  if (cmd == "quit" && w.size() == 1) {
    // Queued instead of called here, so that this returns first and onLine can send the answer;
    // lifecycle terminate does the same.
    foundation::DispatchQueue::main().async([] { ui::Application::sharedApplication().terminate(); });
    return "ok";
  }
  return "error unknown command '" + line +
         "' (radio, lifecycle, locale, memory-warning, alerts, tap, opened-urls, quit)";
}

}  // namespace platform::device
