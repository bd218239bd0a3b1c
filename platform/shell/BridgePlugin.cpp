#include "platform/shell/BridgePlugin.h"

#include "platform/shell/ShellNotifications.h"
#include "platform/ui/Application.h"

namespace platform::shell {

using foundation::Notification;
using foundation::NotificationCenter;

BridgePlugin::~BridgePlugin() { NotificationCenter::defaultCenter().removeObserver(this); }

void BridgePlugin::initWithWebViewEngine(const std::shared_ptr<WebViewEngineInterface>& engine) {
  webViewEngine_ = engine;
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, ui::UIApplicationWillTerminateNotification, nullptr,
                     [this](const Notification&) { onAppTerminate(); });
  center.addObserver(this, ui::UIApplicationDidReceiveMemoryWarningNotification, nullptr,
                     [this](const Notification&) { onMemoryWarning(); });
  center.addObserver(this, PluginHandleOpenURLNotification, nullptr,
                     [this](const Notification& n) { handleOpenURL(n); });
  // Reset only when the engine's own web view starts a navigation.
  const void* view = engine ? engine->webView().get() : nullptr;
  if (view) center.addObserver(this, PluginResetNotification, view, [this](const Notification&) { onReset(); });
}

std::shared_ptr<ui::View> BridgePlugin::webView() const {
  auto engine = webViewEngine();
  return engine ? engine->webView() : nullptr;
}

void BridgePlugin::performAction(const std::string& action, const BridgeCommand& command) {
  auto it = actions_.find(action);
  if (it != actions_.end()) it->second(command);
}

}  // namespace platform::shell
