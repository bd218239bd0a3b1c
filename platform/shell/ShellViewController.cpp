/*
 * Builds the web-view engine and the services from the configuration, loads the start page, and
 * carries scripts and answers between the page and its plugins. viewDidLoad creates the engine
 * first, because the bridge script, the load observer and the page load all go through engine_.
 * The load itself waits for the user-agent lock when the installed source offers one. Engine and
 * services share one map keyed by class name, and the callbacks created here hold the controller
 * weakly, so a pending callback does not keep it alive.
 */
#include "platform/shell/ShellViewController.h"

#include <cctype>
#include <filesystem>
#include <set>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/shell/BridgePlugin.h"
#include "platform/shell/BridgeScript.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellCommandDelegate.h"
#include "platform/shell/ShellCommandQueue.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/ui/Application.h"
#include "platform/webkit/WebView.h"

namespace platform::shell {

using foundation::Log;
using foundation::NotificationCenter;
using foundation::URL;

namespace {

// One source serves all controllers. Its functions are empty until setUserAgentSource installs
// some, which is why each one is tested before it is called.
UserAgentSource& userAgentSource() {
  static UserAgentSource source;
  return source;
}

// The closing slash matters: resolving a relative name replaces whatever follows the last slash,
// so without it "index.html" would land beside the content folder instead of inside it.
URL contentFolderURL() { return URL::fileURLWithPath(foundation::Bundle::mainBundle().resourcePath() + "/"); }

}  // namespace

void ShellViewController::setUserAgentSource(UserAgentSource source) { userAgentSource() = std::move(source); }

ShellViewController::ShellViewController()
    : config_(ShellConfig::main()), settings_(std::make_shared<ShellSettings>(config_.preferences)) {
  // Lower-casing matches the lookup in getCommandInstance. When two names differ only in case, the
  // class listed later wins.
  for (const auto& service : config_.services)
    serviceClasses_[foundation::asciiLowercase(service.name)] = service.className;
}

ShellViewController::~ShellViewController() {
  // The release function receives the address of the token, even when the token is still 0.
  if (userAgentSource().releaseLock) userAgentSource().releaseLock(&userAgentLockToken_);
  // The engine is in this map too, because createEngine registers it like a service, so it is
  // disposed here as well.
  for (auto& [name, plugin] : pluginObjects_) plugin->dispose();
}

std::shared_ptr<ShellCommandQueue> ShellViewController::commandQueue() {
  // Made on first request and not in the constructor, because shared_from_this works only once a
  // shared_ptr owns the controller. The same holds for commandDelegate.
  if (!commandQueue_) {
    commandQueue_ =
        std::make_shared<ShellCommandQueue>(std::static_pointer_cast<ShellViewController>(shared_from_this()));
  }
  return commandQueue_;
}

std::shared_ptr<BridgeDelegate> ShellViewController::commandDelegate() {
  if (!commandDelegate_) {
    commandDelegate_ =
        std::make_shared<ShellCommandDelegate>(std::static_pointer_cast<ShellViewController>(shared_from_this()));
  }
  return commandDelegate_;
}

void ShellViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  createEngine();
  if (!engine_) return;

  auto webViewObject = engine_->webView();
  if (webViewObject) view()->insertSubviewAtIndex(webViewObject, 0);
  // The script runs at document start, so it has to be installed before the start page is
  // requested.
  addBridgeScript();

  for (const auto& service : config_.services) {
    // The instance stays in pluginObjects_, so the returned pointer can be dropped.
    if (service.onload) getCommandInstance(service.name);
  }
  observeLifecycle();
  // The observer is added before the request is made, so that even a load that ends quickly is
  // reported.
  watchStartPage();

  auto start = startPageURL();
  if (!start) {
    Log("ERROR: the start page '%s' is not a usable address", config_.startPage.c_str());
    // No load begins on this path, so the failure is reported here directly and not through the
    // load observer.
    ui::Application::sharedApplication().startPageDidFinish(false);
    return;
  }
  std::weak_ptr<ShellViewController> weak = std::static_pointer_cast<ShellViewController>(shared_from_this());
  // Runs when the lock is granted, or at once with token 0 when the source has no acquireLock. The
  // token is stored first, and the user agent is registered before the request goes to the engine.
  auto loadStartPage = [weak, start = *start](long token) {
    auto self = weak.lock();
    if (!self) return;
    self->userAgentLockToken_ = token;
    if (userAgentSource().setUserAgent) userAgentSource().setUserAgent(self->userAgent(), token);
    foundation::URLRequest request(start, foundation::URLRequestCachePolicy::UseProtocolCachePolicy, kStartPageTimeout);
    self->engine_->loadRequest(request);
  };
  if (userAgentSource().acquireLock) {
    userAgentSource().acquireLock(loadStartPage);
  } else {
    loadStartPage(0);
  }
}

void ShellViewController::createEngine() {
  const std::string& className = config_.webViewEngine;
  auto plugin = PluginRegistry::shared().makeEngine(className, view()->bounds());
  // The cast gives null for a null plugin and for one that is not a web-view engine. Either way
  // engine_ stays empty, and viewDidLoad stops there.
  auto engine = std::dynamic_pointer_cast<WebViewEngineInterface>(plugin);
  if (!plugin || !engine) {
    Log("ERROR: The web view engine '%s' could not be created; nothing can be shown", className.c_str());
    return;
  }
  enginePlugin_ = plugin;
  engine_ = engine;
  // A start page the engine refuses is only logged. The engine is still registered, and
  // viewDidLoad requests the page all the same.
  if (auto start = startPageURL(); start && !engine->canLoadRequest(foundation::URLRequest(*start))) {
    Log("ERROR: The web view engine '%s' cannot load the start page %s", className.c_str(),
        start->absoluteString().c_str());
  }
  // Comes after engine_ is set, so that the plugin's pluginInitialize can already reach it through
  // webViewEngine().
  registerPlugin(plugin, className);
}

void ShellViewController::addBridgeScript() {
  engine_->addUserScript(kBridgeScript, webkit::UserScriptInjectionTime::AtDocumentStart, true);
}

void ShellViewController::registerPlugin(const std::shared_ptr<BridgePlugin>& plugin, const std::string& className) {
  auto self = std::static_pointer_cast<ShellViewController>(shared_from_this());
  plugin->setViewController(self);
  plugin->setCommandDelegate(commandDelegate());
  plugin->setClassName(className);
  pluginObjects_[className] = plugin;
  // The hook runs last, when the plugin has its controller, delegate and class name and is in the
  // map. A lookup of its own service from inside the hook therefore finds this instance and does
  // not make a second one.
  plugin->pluginInitialize();
}

std::shared_ptr<BridgePlugin> ShellViewController::getCommandInstance(const std::string& serviceName) {
  auto mapped = serviceClasses_.find(foundation::asciiLowercase(serviceName));
  // A service listed with an empty class name is treated like one that is not listed.
  std::string className = mapped != serviceClasses_.end() ? mapped->second : std::string();
  if (className.empty()) {
    // The engine is reachable under its class name as well.
    if (foundation::asciiLowercase(serviceName) == foundation::asciiLowercase(config_.webViewEngine))
      className = config_.webViewEngine;
    else
      return nullptr;
  }
  // Instances are kept by class, not by service, so two services that name the same class share
  // one object.
  if (auto existing = pluginObjects_.find(className); existing != pluginObjects_.end()) return existing->second;
  auto plugin = PluginRegistry::shared().makeService(className);
  if (!plugin) {
    Log("ERROR: Plugin class '%s' (service '%s') is not known to this program", className.c_str(), serviceName.c_str());
    return nullptr;
  }
  // The engine is handed over before registerPlugin, whose last step is the plugin's own
  // initialise hook.
  plugin->initWithWebViewEngine(engine_);
  registerPlugin(plugin, className);
  return plugin;
}

std::vector<std::shared_ptr<BridgePlugin>> ShellViewController::pluginObjectsInConfigurationOrder() const {
  std::vector<std::shared_ptr<BridgePlugin>> ordered;
  std::set<std::string> placed;
  for (const auto& service : config_.services) {
    auto plugin = pluginObjects_.find(service.className);
    // Classes without an instance yet are skipped, and insert fails for a class already placed.
    // With services a:X, b:Y, c:X and both classes created, the result is X, Y.
    if (plugin == pluginObjects_.end() || !placed.insert(service.className).second) continue;
    ordered.push_back(plugin->second);
  }
  for (const auto& [className, plugin] : pluginObjects_) {
    if (placed.insert(className).second) ordered.push_back(plugin);
  }
  return ordered;
}

std::shared_ptr<ui::View> ShellViewController::webView() const { return engine_ ? engine_->webView() : nullptr; }

std::optional<std::string> ShellViewController::userAgent() {
  // The outer optional tells whether the value was worked out, the inner one whether there is a
  // user agent. A missing one is therefore remembered too, and later changes to the source have no
  // effect on this controller.
  if (!userAgent_) {
    if (auto overrideUA = settings_->stringSettingForKey("UserAgentOverride"); overrideUA && !overrideUA->empty()) {
      userAgent_ = overrideUA;
    } else {
      std::optional<std::string> original =
          userAgentSource().originalUserAgent ? userAgentSource().originalUserAgent() : std::nullopt;
      auto suffix = settings_->stringSettingForKey("UserAgentSuffix");
      // The suffix needs an original to follow: "A" with suffix "B" gives "A B", but without an
      // original the result is none.
      if (original && suffix && !suffix->empty()) *original += " " + *suffix;
      userAgent_ = original;
    }
  }
  return *userAgent_;
}

std::string relativeAddress(const std::string& name) {
  // The listed characters stay as written. The percent sign is among them, so "a%20b" is not
  // escaped a second time, while "my page.html" becomes "my%20page.html".
  return foundation::percentEscaped(name, (std::string(foundation::kURLReservedCharacters) + "\"%<>\\^`{|}").c_str());
}

std::optional<URL> addressWithScheme(const std::string& address) {
  auto absolute = URL::URLWithString(address);
  if (!absolute || absolute->scheme().empty()) return std::nullopt;
  return absolute;
}

std::optional<std::string> contentFilePath(const std::string& resource) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The root is made canonical as well, because the comparison below is by path text and would
  // fail if only one side had its symbolic links resolved.
  fs::path root = fs::canonical(foundation::Bundle::mainBundle().resourcePath(), ec);
  if (ec) return std::nullopt;
  // Links and ".." are resolved before the containment test. An absolute resource replaces root in
  // the join, so it too is judged by where it really lies.
  fs::path candidate = fs::weakly_canonical(root / resource, ec);
  if (ec || !fs::is_regular_file(candidate, ec)) return std::nullopt;
  // Only files inside the web content folder.
  auto rel = candidate.lexically_relative(root);
  // With root /app/www, "../x.txt" resolves to /app/x.txt, whose relative path begins with the
  // component ".." and is refused. Whole components are compared, so a file named "..x" inside the
  // folder passes.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return candidate.string();
}

std::optional<URL> startPageURL(const ShellConfig& config) {
  if (auto absolute = addressWithScheme(config.startPage)) return absolute;
  // Unlike errorPageURL, this does not check that the named file exists.
  return URL::URLWithStringRelativeToURL(relativeAddress(config.startPage), contentFolderURL());
}

std::optional<URL> errorPageURL(const ShellSettings& settings) {
  auto value = settings.stringSettingForKey("ErrorUrl");
  if (!value || value->empty()) return std::nullopt;
  if (auto absolute = addressWithScheme(*value)) return absolute;
  // The query and fragment are cut off for the file check only: "error.html?code=1" is looked up
  // as "error.html", but the returned address keeps "?code=1".
  if (!contentFilePath(value->substr(0, value->find_first_of("?#")))) return std::nullopt;
  return URL::URLWithStringRelativeToURL(relativeAddress(*value), contentFolderURL());
}

std::optional<URL> ShellViewController::errorURL() const {
  auto url = errorPageURL(*settings_);
  if (!url) {
    if (auto value = settings_->stringSettingForKey("ErrorUrl"); value && !value->empty())
      Log("ERROR: ErrorUrl '%s' names no file of the app's web content", value->c_str());
  }
  return url;
}

std::optional<URL> ShellViewController::startPageURL() const { return shell::startPageURL(config_); }

std::optional<std::string> ShellViewController::pathForResource(const std::string& resource) const {
  return contentFilePath(resource);
}

void ShellViewController::commandDelegateEvaluate(const std::string& script) {
  VDR_ASSERT_MAIN_THREAD();
  if (!engine_) return;
  std::weak_ptr<ShellViewController> weak = std::static_pointer_cast<ShellViewController>(shared_from_this());
  engine_->evaluateJavaScript(script, [weak](const webkit::ScriptResult& result) {
    auto self = weak.lock();
    // A text result is taken as a batch of commands from the page and goes to the queue. Results
    // of other kinds, and those arriving after the controller is gone, are dropped.
    if (!self || !result.isString) return;
    self->commandQueue()->executeCommandBatch(result.description);
  });
}

void ShellViewController::commandDelegateDeliverAnswer(std::string callbackArguments,
                                                       std::vector<std::vector<uint8_t>> parts) {
  VDR_ASSERT_MAIN_THREAD();
  if (engine_) engine_->deliverCallbackArguments(std::move(callbackArguments), std::move(parts));
}

void ShellViewController::fireDocumentEvent(const char* type) {
  // The type is placed between quotes unescaped, so it must contain no quote or backslash;
  // observeLifecycle passes fixed words. The leading test makes the script do nothing in a page
  // without the bridge object.
  commandDelegateEvaluate(std::string("window.vindara && vindara.fireDocumentEvent('") + type + "')");
}

void ShellViewController::observeLifecycle() {
  auto& center = NotificationCenter::defaultCenter();
  std::weak_ptr<ShellViewController> weak = std::static_pointer_cast<ShellViewController>(shared_from_this());
  for (auto [name, event] : {std::pair{ui::UIApplicationWillResignActiveNotification, "resign"},
                             std::pair{ui::UIApplicationDidBecomeActiveNotification, "active"},
                             std::pair{ui::UIApplicationDidEnterBackgroundNotification, "pause"},
                             std::pair{ui::UIApplicationWillEnterForegroundNotification, "resume"}}) {
    lifecycleSubscriptions_.push_back(
        center.addObserverForName(name, nullptr, [weak, event = event](const foundation::Notification&) {
          if (auto self = weak.lock()) self->fireDocumentEvent(event);
        }));
  }
}

void ShellViewController::watchStartPage() {
  std::weak_ptr<ShellViewController> weak = std::static_pointer_cast<ShellViewController>(shared_from_this());
  engine_->addLoadObserver([weak](bool finished) {
    auto self = weak.lock();
    // Only the first outcome is reported. If the start page fails and an error page is configured,
    // the flag stays unset, and the error page's finished load is then reported as true.
    if (!self || self->startPageReported_) return;
    // A failure with an error page to show waits for that page.
    if (!finished && self->errorURL()) return;
    self->startPageReported_ = true;
    ui::Application::sharedApplication().startPageDidFinish(finished);
  });
}

}  // namespace platform::shell
