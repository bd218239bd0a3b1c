// The shell's view controller: reads the configuration, makes the web-view engine and the
// services, loads the start page, and runs the page's commands.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/shell/ShellConfig.h"
#include "platform/shell/ShellSettings.h"
#include "platform/ui/ViewController.h"

namespace platform::shell {

class BridgePlugin;
class BridgeDelegate;
class ShellCommandQueue;
class WebViewEngineInterface;

// The user-agent utility the shell builds its user agent with and whose lock it takes around
// registering the user agent and starting the start page's load. The program installs one.
struct UserAgentSource {
  std::function<std::optional<std::string>()> originalUserAgent;
  std::function<void(std::function<void(long)>)> acquireLock;
  std::function<void(long*)> releaseLock;
  std::function<void(const std::optional<std::string>&, long)> setUserAgent;
};

class ShellViewController : public ui::ViewController {
 public:
  static constexpr double kStartPageTimeout = 20.0;

  ShellViewController();
  ~ShellViewController() override;

  static void setUserAgentSource(UserAgentSource source);

  void viewDidLoad() override;

  std::shared_ptr<ShellSettings> settings() const { return settings_; }
  const ShellConfig& config() const { return config_; }
  std::shared_ptr<ShellCommandQueue> commandQueue();
  std::shared_ptr<BridgeDelegate> commandDelegate();
  // Service instances by class name.
  const std::map<std::string, std::shared_ptr<BridgePlugin>>& pluginObjects() const { return pluginObjects_; }
  // The plugin objects in the order config.json lists their services (a class that serves two
  // services at its first place), then those that no service names (the web-view engine) by class
  // name. Navigation vetoes are asked in this order.
  std::vector<std::shared_ptr<BridgePlugin>> pluginObjectsInConfigurationOrder() const;
  // The instance for a service name (case-insensitive), made on first use; null when the
  // configuration maps no class to the name or the class is unknown.
  std::shared_ptr<BridgePlugin> getCommandInstance(const std::string& serviceName);
  // Registers an instance under its class name, sets its view controller and delegate, and
  // calls its initialise hook.
  void registerPlugin(const std::shared_ptr<BridgePlugin>& plugin, const std::string& className);

  std::shared_ptr<WebViewEngineInterface> webViewEngine() const { return engine_; }
  std::shared_ptr<ui::View> webView() const;

  // The configured override, else the web view's default user agent with the configured suffix.
  std::optional<std::string> userAgent();
  // The lock token while the controller holds the user-agent lock, else 0.
  long& userAgentLockToken() { return userAgentLockToken_; }
  // The error page from the "ErrorUrl" preference, none without a usable one (logged when it
  // names no file of the web content).
  std::optional<foundation::URL> errorURL() const;
  // The start page's address.
  std::optional<foundation::URL> startPageURL() const;
  std::optional<std::string> pathForResource(const std::string& resource) const;

  // Shell use: evaluates a callback script in the page (main thread).
  void commandDelegateEvaluate(const std::string& script);
  // Main thread: hands one answer, as the JSON list of its callback's arguments with the byte lists
  // it refers to as parts, to the page.
  void commandDelegateDeliverAnswer(std::string callbackArguments, std::vector<std::vector<uint8_t>> parts);

 private:
  void createEngine();
  void addBridgeScript();
  void observeLifecycle();
  void watchStartPage();
  void fireDocumentEvent(const char* type);

  ShellConfig config_;
  std::shared_ptr<ShellSettings> settings_;
  std::map<std::string, std::string> serviceClasses_;  // lower-case service name -> class
  std::map<std::string, std::shared_ptr<BridgePlugin>> pluginObjects_;
  std::shared_ptr<BridgePlugin> enginePlugin_;
  std::shared_ptr<WebViewEngineInterface> engine_;
  std::shared_ptr<ShellCommandQueue> commandQueue_;
  std::shared_ptr<BridgeDelegate> commandDelegate_;
  std::optional<std::optional<std::string>> userAgent_;
  long userAgentLockToken_ = 0;
  bool startPageReported_ = false;
  std::vector<foundation::Subscription> lifecycleSubscriptions_;
};

// A file name as written in the configuration, as part of an address: blanks, control characters
// and non-ASCII letters become "%" sequences of their UTF-8 bytes; everything else stays as written,
// so that a name that is already an address keeps its meaning.
std::string relativeAddress(const std::string& name);

// The address itself when it has a scheme, none when it is a name relative to the web content.
std::optional<foundation::URL> addressWithScheme(const std::string& address);

// The canonical path of a regular file inside the web content folder named by `resource` (relative
// to that folder, or absolute), none for anything else.
std::optional<std::string> contentFilePath(const std::string& resource);

// The start page's address: an address with a scheme as it stands, else the name in the web content
// folder.
std::optional<foundation::URL> startPageURL(const ShellConfig& config);

// The error page's address from the "ErrorUrl" preference: an address with a scheme as it stands,
// else the name in the web content folder when the file it names (before any query or fragment) is
// a file of the web content. None without the preference or when it names no such file.
std::optional<foundation::URL> errorPageURL(const ShellSettings& settings);

}  // namespace platform::shell
