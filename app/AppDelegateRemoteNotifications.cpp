// Remote notifications reach the page through the secure gateway: the payload waits there as the
// pending notification, and the fetch's completion handler until the page calls `finish`.
#include "app/AppDelegate.h"
#include "platform/foundation/Log.h"
#include "platform/shell/ShellViewController.h"
#include "services/gateway/PellumQuesmarinPlugin.h"

namespace app {

using platform::foundation::Log;
using services::gateway::PellumQuesmarinPlugin;
namespace ui = platform::ui;

namespace {

constexpr const char* kGatewayClass = "PellumQuesmarinPlugin";

// A fetch's completion handler as the table holds it: it remembers whether it was called, so that
// one replaced by a later notification with the same identifier is ended only when nothing ended
// it yet.
struct FetchCompletion {
  struct State {
    ui::BackgroundFetchCompletionHandler handler;
    bool called = false;
  };
  std::shared_ptr<State> state;

  void operator()(ui::BackgroundFetchResult result) const {
    state->called = true;
    state->handler(result);
  }
};

// The gateway service of the view controller, made now when the page has not used it yet; null
// when the configuration maps no service name to it.
std::shared_ptr<PellumQuesmarinPlugin> gatewayService(platform::shell::ShellViewController& controller) {
  auto existing = controller.pluginObjects().find(kGatewayClass);
  if (existing != controller.pluginObjects().end())
    return std::dynamic_pointer_cast<PellumQuesmarinPlugin>(existing->second);
  for (const auto& service : controller.config().services) {
    if (service.className == kGatewayClass)
      return std::dynamic_pointer_cast<PellumQuesmarinPlugin>(controller.getCommandInstance(service.name));
  }
  return nullptr;
}

}  // namespace

void AppDelegate::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    ui::Application&, const nlohmann::json& userInfo, ui::BackgroundFetchCompletionHandler completionHandler) {
  auto controller = viewController();
  auto gateway = controller ? gatewayService(*controller) : nullptr;
  if (!gateway) {
    Log("No service of this app takes remote notifications (%s is not configured)", kGatewayClass);
    completionHandler(ui::BackgroundFetchResult::NoData);
    return;
  }
  gateway->setNotificationMessage(userInfo);

  auto identifier = userInfo.is_object() ? userInfo.find(kNotificationIdentifierKey) : userInfo.end();
  if (!userInfo.is_object() || identifier == userInfo.end() || identifier->is_null()) {
    // Nothing could ever name this notification's work to end it.
    Log("Remote notification without \"%s\": its background fetch ends at once", kNotificationIdentifierKey);
    completionHandler(ui::BackgroundFetchResult::NoData);
    return;
  }
  auto table = gateway->handlerObj();
  if (!table) {
    table = std::make_shared<PellumQuesmarinPlugin::HandlerTable>();
    gateway->setHandlerObj(table);
  }
  // Every completion handler is called: one that a second notification with the same identifier
  // replaces ends now, with no data, unless `finish` already ended it.
  auto entry = table->find(*identifier);
  if (entry != table->end()) {
    auto replaced = std::move(entry->second);
    table->erase(entry);
    auto* earlier = replaced.target<FetchCompletion>();
    bool ended = earlier && earlier->state->called;
    Log("Remote notification %s arrived again: %s",
        identifier->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str(),
        ended ? "its earlier background fetch had ended" : "its earlier background fetch ends with no data");
    if (replaced && !ended) replaced(ui::BackgroundFetchResult::NoData);
  }
  auto state = std::make_shared<FetchCompletion::State>();
  state->handler = std::move(completionHandler);
  (*table)[*identifier] = FetchCompletion{std::move(state)};
}

}  // namespace app
