#include "platform/runner/NotificationCommands.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/runner/ControlCommands.h"
#include "platform/ui/Application.h"

namespace platform::runner {

using nlohmann::json;

namespace {

// A push service takes payloads of a few kilobytes; anything this large is not one.
constexpr std::streamsize kMaximumPayloadBytes = 1024 * 1024;

json optionalText(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

json actionsJson(const ui::UserNotificationCategory::Actions& actions) {
  json list = json::array();
  for (const auto& a : actions) {
    list.push_back(
        {{"identifier", optionalText(a->identifier())},
         {"title", optionalText(a->title())},
         {"activationMode",
          a->activationMode() == ui::UserNotificationActivationMode::Foreground ? "foreground" : "background"},
         {"destructive", a->isDestructive()},
         {"authenticationRequired", a->isAuthenticationRequired()}});
  }
  return list;
}

}  // namespace

std::string push(const std::vector<std::string>& arguments) {
  // The file name is the rest of the line, blanks included.
  std::string path = arguments[0];
  path.erase(path.find_last_not_of(" \t\r") + 1);
  std::ifstream in(path, std::ios::binary);
  if (!in) return error("cannot read " + path);
  // Read in pieces up to the limit: a payload is usually small.
  std::string text;
  char piece[16 * 1024];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    text.append(piece, static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kMaximumPayloadBytes)) return error(path + " is larger than 1 MiB");
  }
  if (in.bad()) return error("cannot read " + path);
  json payload = json::parse(text, nullptr, false);
  if (payload.is_discarded()) return error(path + " is not JSON");
  if (!payload.is_object() || !payload.contains("aps") || !payload["aps"].is_object())
    return error(path + " has no \"aps\" object");
  int number = ui::Application::sharedApplication().receiveRemoteNotification(payload);
  return ok(json{{"notification", number}}.dump());
}

std::string notificationSettings(const std::vector<std::string>&) {
  auto& app = ui::Application::sharedApplication();
  json types = json::array();
  json categories = json::array();
  if (auto settings = app.currentUserNotificationSettings()) {
    if (settings->types() & ui::UserNotificationTypeBadge) types.push_back("badge");
    if (settings->types() & ui::UserNotificationTypeSound) types.push_back("sound");
    if (settings->types() & ui::UserNotificationTypeAlert) types.push_back("alert");
    for (const auto& c : settings->categories()) {
      categories.push_back(
          {{"identifier", optionalText(c->identifier())},
           {"defaultActions", actionsJson(c->actionsForContext(ui::UserNotificationActionContext::Default))},
           {"minimalActions", actionsJson(c->actionsForContext(ui::UserNotificationActionContext::Minimal))}});
    }
  }
  json answer = {{"types", types},
                 {"categories", categories},
                 {"remoteNotifications", app.isRegisteredForRemoteNotifications()},
                 {"registrations", app.userNotificationSettingsRegistrations()}};
  return ok(answer.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string backgroundFetchResults(const std::vector<std::string>&) {
  json list = json::array();
  for (const auto& record : ui::Application::sharedApplication().backgroundFetchResults()) {
    const char* result = record.result == ui::BackgroundFetchResult::NewData  ? "newData"
                         : record.result == ui::BackgroundFetchResult::NoData ? "noData"
                                                                              : "failed";
    list.push_back({{"notification", record.notification}, {"result", result}});
  }
  return ok(list.dump());
}

}  // namespace platform::runner
