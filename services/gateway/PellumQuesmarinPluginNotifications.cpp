// The gateway's notification actions: action categories with the badge permission and the
// remote-notification registration (setActionButtons), delivery of a pending notification to the
// page's notification channel, and the end of a notification's background work (finish).
#include <algorithm>
#include <span>
#include <string_view>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Timer.h"
#include "platform/shell/ShellSettings.h"
#include "platform/ui/Application.h"
#include "services/gateway/PellumQuesmarinPlugin.h"

namespace services::gateway {

using nlohmann::json;
using platform::foundation::DispatchQueue;
using platform::foundation::Timer;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
namespace ui = platform::ui;

namespace {

// The buttons of a category, in the order of both action lists.
const char* const kButtons[] = {"yes", "no", "maybe"};

std::optional<std::string> textMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A present member read as a boolean; absent, null or of another kind reads false.
bool boolMember(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && platform::shell::boolFromValue(*it, false);
}

std::shared_ptr<const ui::UserNotificationCategory> makeCategory(const std::string& identifier, const json& value) {
  std::shared_ptr<const ui::UserNotificationAction> actions[3];
  if (value.is_object()) {
    for (size_t i = 0; i < 3; ++i) {
      auto button = value.find(kButtons[i]);
      if (button != value.end() && button->is_object()) actions[i] = PellumQuesmarinPlugin::createAction(*button);
    }
  }
  auto category = std::make_shared<ui::UserNotificationCategory>();
  category->setIdentifier(identifier);
  ui::UserNotificationCategory::Actions defaultContext, minimalContext;
  for (size_t i = 0; i < 3; ++i) {
    if (!actions[i]) continue;
    defaultContext.push_back(actions[i]);
    if (i < 2) minimalContext.push_back(actions[i]);
  }
  category->setActionsForContext(std::move(defaultContext), ui::UserNotificationActionContext::Default);
  category->setActionsForContext(std::move(minimalContext), ui::UserNotificationActionContext::Minimal);
  return category;
}

// Where a member of a notification's payload goes in the page's message. A member that a table
// names goes to its message key, or, when it is an object and has a table of its own, is read
// member by member through that table (a member with neither is dropped); a member that the table
// does not name goes to "additionalData" under its own name. Names compare with case; members are
// read in name order, so of two that land on the same key the later name wins.
struct PayloadMember {
  std::string_view name;
  const char* messageKey;
  std::span<const PayloadMember> members = {};
};

constexpr PayloadMember kAlertMembers[] = {
    {"body", "message"},
    {"title", "title"},
};

constexpr PayloadMember kApsMembers[] = {
    {"alert", "message", kAlertMembers},  // an object, or the message text itself
    {"title", "title"},                   // after "alert": the title of "aps" wins over the alert's
    {"badge", "count"},
    {"sound", "sound"},
    {"image", "image"},
};

// An "aps" that is not an object is dropped.
constexpr PayloadMember kPayloadMembers[] = {
    {"aps", nullptr, kApsMembers},
};

void mapMembers(const json& object, std::span<const PayloadMember> table, json& message, json& additionalData) {
  for (const auto& item : object.items()) {
    const std::string& name = item.key();
    const json& value = item.value();
    auto member = std::find_if(table.begin(), table.end(), [&](const PayloadMember& m) { return m.name == name; });
    if (member == table.end()) {
      additionalData[name] = value;
    } else if (!member->members.empty() && value.is_object()) {
      mapMembers(value, member->members, message, additionalData);
    } else if (member->messageKey) {
      message[member->messageKey] = value;
    }
  }
}

}  // namespace

std::optional<json> PellumQuesmarinPlugin::notificationMessage() const {
  std::lock_guard<std::mutex> lock(notificationMutex_);
  return notificationMessage_;
}

void PellumQuesmarinPlugin::setNotificationMessage(std::optional<json> v) {
  std::lock_guard<std::mutex> lock(notificationMutex_);
  notificationMessage_ = std::move(v);
}

std::optional<std::string> PellumQuesmarinPlugin::callbackId() const {
  std::lock_guard<std::mutex> lock(notificationMutex_);
  return callbackId_;
}

void PellumQuesmarinPlugin::setCallbackId(std::optional<std::string> v) {
  std::lock_guard<std::mutex> lock(notificationMutex_);
  callbackId_ = std::move(v);
}

void PellumQuesmarinPlugin::setActionButtons(const BridgeCommand& command) {
  json options = command.argumentAtIndex(0);
  json ios = options.is_object() ? options.value("ios", json()) : json();
  if (!ios.is_object()) ios = json::object();

  auto delegate = commandDelegate();
  if (!delegate) return;
  auto self = std::static_pointer_cast<PellumQuesmarinPlugin>(shared_from_this());
  delegate->runInBackground([self, ios = std::move(ios), callbackId = command.callbackId()] {
    self->setCallbackId(callbackId);

    ui::UserNotificationSettings::Categories categories;
    auto list = ios.find("categories");
    if (list != ios.end() && list->is_object()) {
      for (const auto& [identifier, value] : list->items()) categories.push_back(makeCategory(identifier, value));
    }

    // Every supported system offers the settings registration: badge only, with the categories.
    auto settings =
        ui::UserNotificationSettings::settingsForTypes(ui::UserNotificationTypeBadge, std::move(categories));
    DispatchQueue::main().async([settings] {
      auto& application = ui::Application::sharedApplication();
      application.registerUserNotificationSettings(settings);
      application.registerForRemoteNotifications();
    });

    if (self->notificationMessage()) {
      DispatchQueue::main().async(
          [self] { DispatchQueue::main().asyncAfter(0.5, [self] { self->notificationReceived(); }); });
    }
  });
}

std::shared_ptr<ui::UserNotificationAction> PellumQuesmarinPlugin::createAction(const json& button) {
  auto action = std::make_shared<ui::UserNotificationAction>();
  action->setIdentifier(textMember(button, "callback"));
  action->setTitle(textMember(button, "title"));
  action->setActivationMode(boolMember(button, "foreground") ? ui::UserNotificationActivationMode::Foreground
                                                             : ui::UserNotificationActivationMode::Background);
  action->setDestructive(boolMember(button, "destructive"));
  action->setAuthenticationRequired(false);
  return action;
}

void PellumQuesmarinPlugin::notificationReceived() {
  VDR_ASSERT_MAIN_THREAD();
  auto pending = notificationMessage();
  auto channel = callbackId();
  if (!pending || !channel) return;

  json message = json::object();
  json additionalData = json::object();
  if (pending->is_object()) mapMembers(*pending, kPayloadMembers, message, additionalData);
  message["additionalData"] = std::move(additionalData);

  BridgeResult result = BridgeResult::withDictionary(BridgeStatus::OK, message);
  result.setKeepCallback(true);
  sendResult(result, channel);
  setNotificationMessage(std::nullopt);
}

void PellumQuesmarinPlugin::finish(const BridgeCommand& command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto self = std::static_pointer_cast<PellumQuesmarinPlugin>(shared_from_this());
  delegate->runInBackground([self, identifier = command.argumentAtIndex(0), callbackId = command.callbackId()] {
    DispatchQueue::main().async([self, identifier] {
      Timer::scheduledTimerWithTimeInterval(
          0.1, [self](const std::shared_ptr<Timer>& timer) { self->stopBackgroundTask(timer); }, identifier, false);
    });
    self->sendResult(BridgeResult::withStatus(BridgeStatus::OK), callbackId);
  });
}

void PellumQuesmarinPlugin::stopBackgroundTask(const std::shared_ptr<Timer>& timer) {
  VDR_ASSERT_MAIN_THREAD();
  if (!handlerObj_) return;
  // A missing identifier is null, under which no handler is ever stored.
  auto entry = handlerObj_->find(timer->userInfo());
  completionHandler_ = entry != handlerObj_->end() ? entry->second : nullptr;
  if (completionHandler_) {
    // The handler is called from a copy: it may change the table while it runs.
    auto handler = completionHandler_;
    handler(ui::BackgroundFetchResult::NewData);
    completionHandler_ = nullptr;
  }
}

}  // namespace services::gateway
