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

bool hasScheme(const std::string& address) {
  auto absolute = URL::URLWithString(address);
  return absolute && !absolute->scheme().empty();
}

// Whether `path` is a regular file inside the web content folder.
bool isContentFile(const std::string& content, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path root = fs::canonical(content, ec);
  if (ec) return false;
  fs::path file = fs::weakly_canonical(path, ec);
  if (ec || !fs::is_regular_file(file, ec)) return false;
  auto relative = file.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether the start page names a file of the web content, read as it is loaded.
bool startPageIsContentFile(const std::string& content, const std::string& startPage) {
  auto url = URL::URLWithStringRelativeToURL(relativeAddress(startPage), URL::fileURLWithPath(content + "/"));
  return url && isContentFile(content, url->path());
}

// Whether the error page names a file of the web content, read as the view controller reads it:
// the file name before any query or fragment.
bool errorPageIsContentFile(const std::string& content, const std::string& errorPage) {
  return isContentFile(content, content + "/" + errorPage.substr(0, errorPage.find_first_of("?#")));
}

// A package must bring its web content: the www/ folder and the start page in it, unless a
// configured error page stands in when the start page fails to load.
void checkWebContent(const std::string& configFile, const ShellConfig& config) {
  std::string content = Bundle::mainBundle().resourcePath();
  std::error_code ec;
  if (!std::filesystem::is_directory(content, ec))
    throw ConfigError(content + ": missing (every app package needs a www/ folder with its start page)");
  if (hasScheme(config.startPage) || startPageIsContentFile(content, config.startPage)) return;
  auto errorPage = ShellSettings(config.preferences).stringSettingForKey("ErrorUrl");
  if (errorPage && !errorPage->empty() && (hasScheme(*errorPage) || errorPageIsContentFile(content, *errorPage)))
    return;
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
