// The base of every native service.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URLRequest.h"
#include "platform/shell/BridgeCommand.h"
#include "platform/shell/BridgeDelegate.h"
#include "platform/shell/WebViewEngineInterface.h"

namespace platform::shell {

class ShellViewController;

class BridgePlugin : public std::enable_shared_from_this<BridgePlugin> {
 public:
  using Action = std::function<void(const BridgeCommand&)>;

  BridgePlugin() = default;
  virtual ~BridgePlugin();
  BridgePlugin(const BridgePlugin&) = delete;
  BridgePlugin& operator=(const BridgePlugin&) = delete;

  // The service constructor: keeps the engine and subscribes to the application's terminate and
  // memory-warning notifications, to open-URL requests, and to the reset of the engine's web view.
  void initWithWebViewEngine(const std::shared_ptr<WebViewEngineInterface>& engine);

  std::shared_ptr<WebViewEngineInterface> webViewEngine() const { return webViewEngine_.lock(); }
  std::shared_ptr<ShellViewController> viewController() const { return viewController_.lock(); }
  std::shared_ptr<BridgeDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  // The engine's web view.
  virtual std::shared_ptr<ui::View> webView() const;
  const std::string& className() const { return className_; }

  // Hooks.
  virtual void pluginInitialize() {}
  virtual void onReset() {}
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  virtual void handleOpenURL(const foundation::Notification& notification) {}
  virtual void dispose() {}
  // The optional navigation veto: none when this service offers none, else allow (true) or
  // cancel (false). Navigation types: 0 link, 1 form, 2 back/forward, 3 reload, 4 resubmit, 5 other.
  virtual std::optional<bool> shouldOverrideLoad(const foundation::URLRequest& request, int navigationType) {
    return std::nullopt;
  }

  // Sends the answer for a command under its callback identifier (none: a command that wants no
  // answer); nothing once the command delegate has gone. Any thread, as BridgeDelegate::sendResult.
  void sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId) const;

  bool respondsToAction(const std::string& action) const { return actions_.count(action) != 0; }
  void performAction(const std::string& action, const BridgeCommand& command);

  // Set by the shell when it registers the service.
  void setViewController(std::weak_ptr<ShellViewController> controller) { viewController_ = std::move(controller); }
  void setCommandDelegate(std::weak_ptr<BridgeDelegate> delegate) { commandDelegate_ = std::move(delegate); }
  void setClassName(std::string name) { className_ = std::move(name); }

 protected:
  // Exposes a page action under its name.
  void registerAction(const std::string& name, Action action) { actions_[name] = std::move(action); }
  template <typename T>
  void registerAction(const std::string& name, void (T::*method)(const BridgeCommand&)) {
    T* self = static_cast<T*>(this);
    actions_[name] = [self, method](const BridgeCommand& c) { (self->*method)(c); };
  }

 private:
  std::weak_ptr<WebViewEngineInterface> webViewEngine_;
  std::weak_ptr<ShellViewController> viewController_;
  std::weak_ptr<BridgeDelegate> commandDelegate_;
  std::map<std::string, Action> actions_;
  std::string className_;
  // The notifications of initWithWebViewEngine; their blocks reach the service through a weak
  // reference, since a subclass's part is gone before a member of the base ends.
  std::vector<foundation::Subscription> subscriptions_;
};

}  // namespace platform::shell
