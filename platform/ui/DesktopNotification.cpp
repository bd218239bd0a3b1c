/*
 * Shows the alert of a remote notification payload as a GNotification. The texts are read first;
 * only then does desktopApplication look for a notification service on the session bus and
 * register a GApplication as sender. That happens once per process, and its outcome, good or bad,
 * is kept for later calls. A button carries its action's identifier and a foreground flag as
 * target value, and choosing it brings both back to onAction. The kept state has no lock and
 * relies on the main thread.
 */
#include "platform/ui/DesktopNotification.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/glib/GRef.h"
#include "platform/ui/Application.h"

namespace platform::ui {

using nlohmann::json;

namespace {

// The action map uses this bare name, while the buttons need GApplication's "app." prefix in front
// of it.
constexpr const char* kActionName = "notification-action";

// A call to the bus itself, or none when it fails.
glib::GVariantPtr callBus(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType) {
  glib::GErrorPtr error;
  // Blocks for at most 2000 ms. A reply of another type than `replyType` is an error too, so
  // callers can unpack a result without checking its type.
  return glib::GVariantPtr(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
}

// The session bus, without starting one: none when the session has no bus.
glib::GRef<GDBusConnection> sessionBus() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  // A set but empty address does not count. Without one, a `bus` entry in the runtime directory
  // will do. Testing both first keeps g_bus_get_sync from trying to launch a bus.
  bool hasBus = (address && *address) || (runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0);
  if (!hasBus) return nullptr;
  glib::GErrorPtr error;
  return glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

// Whether a service owns the name now or can be started for it.
bool nameAvailable(GDBusConnection* bus, const char* name) {
  // A failed call counts as "no owner" and falls through to the names that can be started.
  if (auto owned = callBus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)")) {
    gboolean answer = FALSE;
    g_variant_get(owned.get(), "(b)", &answer);
    if (answer) return true;
  }
  auto activatable = callBus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!activatable) return false;
  const char** names = nullptr;
  // `^a&s` allocates only the array. The strings still belong to `activatable`, which must outlive
  // the loop.
  g_variant_get(activatable.get(), "(^a&s)", &names);
  glib::GUnique<const char*, g_free> list(names);
  for (size_t i = 0; names && names[i]; ++i) {
    if (g_strcmp0(names[i], name) == 0) return true;
  }
  return false;
}

// A valid application identifier made from the bundle's identifier.
std::string applicationId() {
  std::string id = foundation::Bundle::mainBundle().bundleIdentifier();
  if (g_application_id_is_valid(id.c_str())) return id;
  std::string cleaned;
  bool elementStart = true;
  // Drops leading and repeated dots, puts '_' before an element's leading digit and replaces
  // characters that are not allowed: "3d..my app" becomes "_3d.my_app".
  for (char c : id) {
    if (c == '.') {
      if (!elementStart) cleaned += '.';
      elementStart = true;
      continue;
    }
    if (elementStart && g_ascii_isdigit(c)) cleaned += '_';
    cleaned += (g_ascii_isalnum(c) || c == '_' || c == '-') ? c : '_';
    elementStart = false;
  }
  std::string candidate = "org.vindara.app." + cleaned;
  // A trailing dot survives the loop ("my app." gives "my_app."), so it is tested here and leads
  // to the fixed identifier, as an empty or still invalid result does.
  if (!cleaned.empty() && cleaned.back() != '.' && g_application_id_is_valid(candidate.c_str())) return candidate;
  return "org.vindara.app.Vindara";
}

void onAction(GSimpleAction*, GVariant* parameter, gpointer) {
  const char* identifier = nullptr;
  gboolean foreground = FALSE;
  // `&s` borrows the string from `parameter`, so `identifier` is valid only during this handler.
  g_variant_get(parameter, "(&sb)", &identifier, &foreground);
  foundation::Log("Notification action '%s' chosen", identifier);
  if (!foreground) return;
  auto& application = Application::sharedApplication();
  application.becomeActive();
  auto window = application.delegate() ? application.delegate()->window() : nullptr;
  if (window && window->gtkWindow()) gtk_window_present(GTK_WINDOW(window->gtkWindow()));
}

// The registered desktop application that sends the notifications; null when there is none.
GApplication* desktopApplication() {
  static glib::GRef<GApplication> application;
  static bool tried = false;
  if (tried) return application.get();
  // Set before the attempt, so a failure is remembered too: later calls return null without asking
  // the bus or logging again.
  tried = true;
  auto bus = sessionBus();
  // One of the two services is enough. If no call is answered, four calls of up to 2 seconds each
  // block here.
  if (!bus || !(nameAvailable(bus.get(), "org.freedesktop.Notifications") ||
                nameAvailable(bus.get(), "org.gtk.Notifications"))) {
    foundation::Log("The session has no notification service: remote notifications are not shown on the desktop");
    return nullptr;
  }
  // Non-unique makes no claim on the identifier's bus name, so several running copies each
  // register for themselves.
  auto app = glib::GRef<GApplication>::adopt(g_application_new(applicationId().c_str(), G_APPLICATION_NON_UNIQUE));
  auto action = glib::GRef<GSimpleAction>::adopt(g_simple_action_new(kActionName, G_VARIANT_TYPE("(sb)")));
  g_signal_connect(action.get(), "activate", G_CALLBACK(onAction), nullptr);
  g_action_map_add_action(G_ACTION_MAP(app.get()), G_ACTION(action.get()));
  glib::GErrorPtr error;
  // Only a registered application can send notifications. `application` is assigned after this
  // succeeds, so it stays null on failure.
  if (!g_application_register(app.get(), nullptr, error.out())) {
    foundation::Log("Remote notifications are not shown on the desktop: %s", error.message("unknown").c_str());
    return nullptr;
  }
  application = app;
  return application.get();
}

// A text as the desktop takes it: its strings end at the first NUL, so NUL characters are left out
// (the page keeps the text as it gave it).
std::string desktopText(std::string text) {
  // "a\0b" becomes "ab", where c_str() alone would show just "a".
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

std::string text(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void showDesktopNotification(const json& userInfo, const std::shared_ptr<const UserNotificationSettings>& settings) {
  VDR_ASSERT_MAIN_THREAD();
  auto aps = userInfo.find("aps");
  if (aps == userInfo.end() || !aps->is_object()) return;
  auto alert = aps->find("alert");
  if (alert == aps->end()) return;
  // This title is the fallback: a non-empty one inside an alert object replaces it, while a plain
  // string alert supplies only the body.
  std::string title = text(*aps, "title");
  std::string body;
  if (alert->is_object()) {
    if (auto t = text(*alert, "title"); !t.empty()) title = t;
    body = text(*alert, "body");
  } else if (alert->is_string()) {
    body = alert->get<std::string>();
  }
  if (title.empty() && body.empty()) return;

  GApplication* app = desktopApplication();
  if (!app) return;
  if (title.empty()) {
    auto& bundle = foundation::Bundle::mainBundle();
    title = bundle.stringForInfoDictionaryKey("CFBundleDisplayName").value_or("Vindara");
  }
  title = desktopText(std::move(title));
  body = desktopText(std::move(body));
  auto notification = glib::GRef<GNotification>::adopt(g_notification_new(title.c_str()));
  if (!body.empty()) g_notification_set_body(notification.get(), body.c_str());

  std::string categoryName = text(*aps, "category");
  // Null settings or an unknown category still give a notification, only without buttons.
  auto category = settings && !categoryName.empty() ? settings->categoryWithIdentifier(categoryName) : nullptr;
  if (category) {
    for (const auto& action : category->actionsForContext(UserNotificationActionContext::Default)) {
      if (!action->identifier()) continue;
      std::string label = desktopText(action->title() ? *action->title() : *action->identifier());
      bool foreground = action->activationMode() == UserNotificationActivationMode::Foreground;
      // The target must keep the "(sb)" type that the action was created with and that onAction
      // unpacks.
      g_notification_add_button_with_target_value(notification.get(), label.c_str(),
                                                  (std::string("app.") + kActionName).c_str(),
                                                  g_variant_new("(sb)", action->identifier()->c_str(), foreground));
    }
  }
  // With a null id GIO makes a unique one, so this does not replace an earlier notification.
  g_application_send_notification(app, nullptr, notification.get());
  foundation::Log("Remote notification shown on the desktop: %s", title.c_str());
}

}  // namespace platform::ui
