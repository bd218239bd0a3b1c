#include "platform/shell/ShellAppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/foundation/URLCache.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/ui/Device.h"

namespace platform::shell {

using namespace platform::foundation;

ShellAppDelegate::ShellAppDelegate() {
  // The package's configuration; a missing or malformed file throws ConfigError.
  std::string file = Bundle::mainBundle().bundlePath() + "/config.json";
  ShellConfig config = ShellConfig::fromFile(file);
  // Every class the configuration names must be one this program has.
  auto& registry = PluginRegistry::shared();
  if (!registry.hasEngineClass(config.webViewEngine)) {
    throw ConfigError(file + ": \"webViewEngine\" names an unknown class " + quotedForMessage(config.webViewEngine));
  }
  for (const auto& service : config.services) {
    if (!registry.hasClass(service.className)) {
      throw ConfigError(file + ": service " + quotedForMessage(service.name) + " names an unknown class " +
                        quotedForMessage(service.className));
    }
  }
  ShellConfig::setMain(std::move(config));
  HTTPCookieStorage::sharedHTTPCookieStorage().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
  URLCache::setSharedURLCache(std::make_shared<URLCache>(kURLCacheMemoryCapacity, kURLCacheDiskCapacity,
                                                         applicationDataDirectory() + "/url-cache"));
}

bool ShellAppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application& application,
                                                                const nlohmann::json& options) {
  return didFinishLaunching(application, options);
}

bool ShellAppDelegate::didFinishLaunching(ui::Application&, const nlohmann::json&) {
  auto window = ui::Window::create(ui::Screen::mainScreenBounds());
  if (!viewController_) viewController_ = std::make_shared<ShellViewController>();
  window->setRootViewController(viewController_);
  setWindow(window);
  window->makeKeyAndVisible();
  if (auto title = Bundle::mainBundle().stringForInfoDictionaryKey("CFBundleDisplayName")) window->setTitle(*title);
  return true;
}

bool ShellAppDelegate::applicationOpenURL(ui::Application&, const URL& url, const nlohmann::json&) {
  NotificationCenter::defaultCenter().postNotificationName(PluginHandleOpenURLNotification, std::make_shared<URL>(url));
  return true;
}

void ShellAppDelegate::applicationDidReceiveMemoryWarning(ui::Application&) {
  if (viewController_) viewController_->didReceiveMemoryWarning();
}

void ShellAppDelegate::applicationWillTerminate(ui::Application&) { removeTemporaryDirectory(); }

}  // namespace platform::shell
