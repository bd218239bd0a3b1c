/*
 * Answers three control-channel commands by calling the shared application and packing what it
 * returns into one "ok" line of JSON. A pushed file passes through readPushPayload first, so the
 * application is handed a payload only once it has parsed as an object holding an "aps" object; a
 * refusal comes back as an "error" line instead. The other two commands only read the
 * application's state, and nothing is kept here between calls.
 */
#include "platform/runner/NotificationCommands.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RegularFile.h"
#include "platform/runner/ControlCommands.h"
#include "platform/ui/Application.h"

namespace platform::runner {

using nlohmann::json;

namespace {

// A default-constructed json is null, so an absent identifier or title shows as null in the
// answer, distinct from an empty string.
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

std::optional<nlohmann::json> readPushPayload(const std::string& path, std::string* reason) {
  // Each refusal leaves through here; a caller that passes a null reason still gets nullopt.
  auto fail = [&](std::string text) -> std::optional<nlohmann::json> {
    if (reason) *reason = std::move(text);
    return std::nullopt;
  };
  // Only a regular file, opened without waiting: a FIFO by that name must not hold up the main
  // thread until someone writes to it.
  std::string readError;
  auto text = foundation::readRegularFile(path, kMaximumPayloadBytes, &readError);
  if (!text) return fail(path + " " + readError);
  json payload;
  try {
    payload = foundation::JSONSerialization::JSONObjectWithData(*text);
  } catch (const foundation::JSONReadError& e) {
    return fail(path + ": not valid JSON (" + e.what() + ")");
  }
  // The order of the tests matters: operator[] on a non-const json throws for an array and inserts
  // a null for a missing key, so it runs only after the first two have passed.
  if (!payload.is_object() || !payload.contains("aps") || !payload["aps"].is_object())
    return fail(path + " has no \"aps\" object");
  return payload;
}

// Needs at least one argument, since the first is read without a test.
std::string push(const std::vector<std::string>& arguments) {
  // The file name is the rest of the line, blanks included.
  std::string path = arguments[0];
  // Trims the end only: for "a.json \r" the last kept index is 5, so erasing starts at 6. With
  // nothing but blanks, npos + 1 wraps to 0 and the path becomes empty.
  path.erase(path.find_last_not_of(" \t\r") + 1);
  std::string reason;
  auto payload = readPushPayload(path, &reason);
  if (!payload) return error(reason);
  int number = ui::Application::sharedApplication().receiveRemoteNotification(*payload);
  return ok(json{{"notification", number}}.dump());
}

std::string notificationSettings(const std::vector<std::string>&) {
  auto& app = ui::Application::sharedApplication();
  json types = json::array();
  json categories = json::array();
  // With no settings registered both arrays stay empty, and the last two fields are still
  // answered.
  if (auto settings = app.currentUserNotificationSettings()) {
    // The types are a bit mask, so several can be listed, in this fixed order.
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
  // Invalid UTF-8 in a title or identifier is written as the replacement character; dump's default
  // handler would throw on it.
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
