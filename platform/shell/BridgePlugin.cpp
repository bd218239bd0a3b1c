/*
 * Connects a service to its surroundings: notifications arrive as hook calls, page commands are
 * looked up by action name, and answers leave through the delegate. Engine and delegate are held
 * weakly, so each use locks them first and copes with their being gone. A shared_ptr must already
 * own the service when the engine is set, or the observers' weak reference is empty and no hook
 * runs.
 */
#include "platform/shell/BridgePlugin.h"

#include "platform/shell/ShellNotifications.h"
#include "platform/ui/Application.h"

namespace platform::shell {

using foundation::Notification;
using foundation::NotificationCenter;

BridgePlugin::~BridgePlugin() = default;

void BridgePlugin::initWithWebViewEngine(const std::shared_ptr<WebViewEngineInterface>& engine) {
  webViewEngine_ = engine;
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<BridgePlugin> weak = weak_from_this();
  auto observe = [&](const char* name, const void* object, void (*hook)(BridgePlugin&, const Notification&)) {
    subscriptions_.push_back(center.addObserverForName(name, object, [weak, hook](const Notification& n) {
      // The lock also keeps the service alive until the hook returns.
      if (auto self = weak.lock()) hook(*self, n);
    }));
  };
  observe(ui::UIApplicationWillTerminateNotification, nullptr,
          [](BridgePlugin& p, const Notification&) { p.onAppTerminate(); });
  observe(ui::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
          [](BridgePlugin& p, const Notification&) { p.onMemoryWarning(); });
  observe(PluginHandleOpenURLNotification, nullptr, [](BridgePlugin& p, const Notification& n) { p.handleOpenURL(n); });
  // Reset only when the engine's own web view starts a navigation.
  const void* view = engine ? engine->webView().get() : nullptr;
  // The view's address is taken once, here: without an engine or view there is no reset
  // subscription, and a view made later is not picked up.
  if (view) observe(PluginResetNotification, view, [](BridgePlugin& p, const Notification&) { p.onReset(); });
}

std::shared_ptr<ui::View> BridgePlugin::webView() const {
  auto engine = webViewEngine();
  return engine ? engine->webView() : nullptr;
}

void BridgePlugin::sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId) const {
  if (auto delegate = commandDelegate()) delegate->sendResult(result, callbackId);
}

void BridgePlugin::performAction(const std::string& action, const BridgeCommand& command) {
  auto it = actions_.find(action);
  // An unregistered action does nothing and sends no answer; respondsToAction tells the two cases
  // apart beforehand.
  if (it != actions_.end()) it->second(command);
}

}  // namespace platform::shell
