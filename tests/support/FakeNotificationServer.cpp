// A desktop notification service for tests, on the session bus that DBUS_SESSION_BUS_ADDRESS names.
// It owns org.freedesktop.Notifications, prints "ready" once it does, then one JSON line per
// notification it is asked to show:
//   {"id": N, "app": "...", "summary": "...", "body": "...", "actions": [key, label, ...]}
// A line "invoke ID KEY" on standard input emits ActionInvoked(ID, KEY) and prints "invoked".
#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/glib/GRef.h"

namespace {

// Serves notification calls from one GLib main loop that also watches standard input. Calls arrive
// in onCall(), which prints each notification and replies with its id; lines arrive in onInput(),
// which turns them into signals. Both run on the main thread, so the connection and the id counter
// are shared without a lock. main() registers the object before it asks for the name, so a client
// that sees the name can already call it. The loop ends when the input ends or the name is lost or
// refused.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks incoming arguments against this description and rejects a call whose types differ,
// which is why onCall() can take them by fixed position and type.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

// Borrowed from the reference main() holds, which lasts as long as the loop runs.
GDBusConnection* gBus = nullptr;
guint gNextId = 0;

// Output to a pipe is buffered in blocks, so without the flush a waiting test would not see the
// line.
void say(const std::string& line) {
  printf("%s\n", line.c_str());
  fflush(stdout);
}

// Each branch replies exactly once, because replying gives up the invocation.
void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    const char *app, *summary, *body;
    const char** actions = nullptr;
    guint32 replaces = 0;
    // The "&s" format borrows the text from the parameters: it is valid during this call and must
    // not be freed.
    g_variant_get_child(parameters, 0, "&s", &app);
    g_variant_get_child(parameters, 1, "u", &replaces);
    g_variant_get_child(parameters, 3, "&s", &summary);
    g_variant_get_child(parameters, 4, "&s", &body);
    // This format allocates the array but borrows its strings, so g_free on the array alone is
    // right; freeing the strings too would damage the message.
    g_variant_get_child(parameters, 5, "^a&s", &actions);
    platform::glib::GUnique<const char*, g_free> owned(actions);
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; actions && actions[i]; ++i) list.push_back(actions[i]);
    // A request that replaces notification 7 keeps id 7 and leaves the counter alone. Zero means a
    // new one; the counter is raised first, so ids start at 1.
    guint32 id = replaces ? replaces : ++gNextId;
    // Printed before the reply, so the line is already out when the caller learns the id.
    say(nlohmann::json{{"id", id}, {"app", app}, {"summary", summary}, {"body", body}, {"actions", list}}.dump());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer loop) {
  char* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  platform::glib::GCharPtr line(text);
  // At the end of input there is no line and text is null, so this check has to come before the
  // parsing.
  if (status != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
  guint id = 0;
  char key[1024] = {0};
  // The width leaves one byte of key for the terminator, and the set reads up to the line's end,
  // so a key may contain spaces: "invoke 3 open it" gives 3 and "open it". Other lines are
  // ignored.
  if (sscanf(line.get(), "invoke %u %1023[^\n]", &id, key) == 2) {
    g_dbus_connection_emit_signal(gBus, nullptr, kPath, kInterface, "ActionInvoked", g_variant_new("(us)", id, key),
                                  nullptr);
    // The signal is only queued until now; flushing first means "invoked" is not printed while it
    // still waits in this process.
    g_dbus_connection_flush_sync(gBus, nullptr, nullptr);
    say("invoked");
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  auto bus = platform::glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  platform::glib::GErrorPtr owned(error);
  if (!bus) {
    fprintf(stderr, "fake-notification-server: no session bus: %s\n", error ? error->message : "unknown");
    return 1;
  }
  gBus = bus.get();
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(gBus, kPath, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      gBus, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE, [](GDBusConnection*, const char*, gpointer) { say("ready"); },
      [](GDBusConnection*, const char*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
      nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // Hang-up is watched too, so that closing the pipe wakes onInput() and ends the loop.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onInput, loop);
  g_main_loop_run(loop);
  return 0;
}
