/*
 * Checks the package and sets up shared state on construction, then builds the window at launch
 * and reacts to later application events. The constructor publishes the configuration only after
 * the class and web content checks, so a ConfigError leaves the main configuration as it was.
 * Class names are looked up in the shared PluginRegistry, so classes must be registered before the
 * delegate is constructed.
 */
#include "platform/shell/ShellAppDelegate.h"

#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/foundation/URLCache.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/shell/ShellSettings.h"
#include "platform/ui/Device.h"

namespace platform::shell {

using namespace platform::foundation;

namespace {

// A package must bring its web content: the www/ folder and the start page in it, unless a
// configured error page stands in when the start page fails to load.
void checkWebContent(const std::string& configFile, const ShellConfig& config) {
  std::string content = Bundle::mainBundle().resourcePath();
  std::error_code ec;
  // With the error_code overload a missing or unreadable folder counts as false instead of
  // throwing filesystem_error, so the failure surfaces as a ConfigError.
  if (!std::filesystem::is_directory(content, ec))
    throw ConfigError(content + ": missing (every app package needs a www/ folder with its start page)");
  // The start page and the error page as the view controller loads them.
  if (addressWithScheme(config.startPage)) return;
  if (auto start = startPageURL(config); start && contentFilePath(start->path())) return;
  // Settings are built from the configuration being checked, because ShellConfig::main() does not
  // hold it yet.
  if (errorPageURL(ShellSettings(config.preferences))) return;
  throw ConfigError(configFile + ": the start page " + quotedForMessage(config.startPage) + " is no file in " +
                    content);
}

}  // namespace

ShellAppDelegate::ShellAppDelegate() {
  // The package's configuration; a missing or malformed file throws ConfigError.
  std::string file = Bundle::mainBundle().bundlePath() + "/config.json";
  ShellConfig config = ShellConfig::fromFile(file);
  // Every class the configuration names must be one this program has.
  auto& registry = PluginRegistry::shared();
  // The engine must be in the engine map itself, while a service class below may be in either map.
  if (!registry.hasEngineClass(config.webViewEngine)) {
    throw ConfigError(file + ": \"webViewEngine\" names an unknown class " + quotedForMessage(config.webViewEngine));
  }
  for (const auto& service : config.services) {
    if (!registry.hasClass(service.className)) {
      throw ConfigError(file + ": service " + quotedForMessage(service.name) + " names an unknown class " +
                        quotedForMessage(service.className));
    }
  }
  checkWebContent(file, config);
  // Moves the configuration away, so this has to stay after the last check that reads it.
  ShellConfig::setMain(std::move(config));
  HTTPCookieStorage::sharedHTTPCookieStorage().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
  // The capacities come to 8388608 bytes in memory and 33554432 bytes on disk.
  URLCache::setSharedURLCache(std::make_shared<URLCache>(kURLCacheMemoryCapacity, kURLCacheDiskCapacity,
                                                         applicationDataDirectory() + "/url-cache"));
}

bool ShellAppDelegate::applicationDidFinishLaunchingWithOptions(ui::Application& application,
                                                                const nlohmann::json& options) {
  return didFinishLaunching(application, options);
}

bool ShellAppDelegate::didFinishLaunching(ui::Application&, const nlohmann::json&) {
  auto window = ui::Window::create(ui::Screen::mainScreenBounds());
  // A controller given through setViewController before launch is kept; the default one is made
  // only when there is none.
  if (!viewController_) viewController_ = std::make_shared<ShellViewController>();
  window->setRootViewController(viewController_);
  setWindow(window);
  window->makeKeyAndVisible();
  // Without a display name in the bundle the window's title is left alone.
  if (auto title = Bundle::mainBundle().stringForInfoDictionaryKey("CFBundleDisplayName")) window->setTitle(*title);
  return true;
}

bool ShellAppDelegate::applicationOpenURL(ui::Application&, const URL& url, const nlohmann::json&) {
  // Posts a copy of the URL, so the notification does not depend on the caller's reference staying
  // valid.
  NotificationCenter::defaultCenter().postNotificationName(PluginHandleOpenURLNotification, std::make_shared<URL>(url));
  return true;
}

void ShellAppDelegate::applicationDidReceiveMemoryWarning(ui::Application&) {
  // There is no controller before launch unless one was set, and then the warning has no effect.
  if (viewController_) viewController_->didReceiveMemoryWarning();
}

void ShellAppDelegate::applicationWillTerminate(ui::Application&) { removeTemporaryDirectory(); }

}  // namespace platform::shell
