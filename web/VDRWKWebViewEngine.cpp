// The engine's creation, configuration and settings.
#include "web/VDRWKWebViewEngine.h"

#include <cstdlib>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "web/VDRWKProcessPoolFactory.h"
#include "web/VDRWKWeakScriptMessageHandler.h"
#include "web/VDRWKWebViewUIDelegate.h"

namespace web {

using platform::foundation::Log;
using platform::foundation::NotificationCenter;
using FURL = platform::foundation::URL;
using platform::foundation::URLRequest;
using platform::shell::ShellSettings;
using platform::webkit::WebView;
using platform::webkit::WebViewConfiguration;

// A part that one text lacks counts as 0, so "9" equals "9.0" and "9.0.1" is greater than "9".
// Parts are compared as numbers: for "10.0" and "9.0" the first round compares 10 with 9 and
// returns 1, where a comparison as text would put "10.0" first.
int compareVersions(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string pa, pb;
  while (true) {
    bool ha = static_cast<bool>(std::getline(sa, pa, '.'));
    bool hb = static_cast<bool>(std::getline(sb, pb, '.'));
    // Both texts must be used up before they count as equal; this is also what ends the loop.
    if (!ha && !hb) return 0;
    long na = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
    long nb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
    if (na != nb) return na < nb ? -1 : 1;
  }
}

// The names given here are those by which the page's commands reach the two methods, so renaming
// one changes what the page must call.
VDRWKWebViewEngine::VDRWKWebViewEngine() {
  registerAction("allowsBackForwardNavigationGestures", &VDRWKWebViewEngine::allowsBackForwardNavigationGestures);
  registerAction("syncCookiesWithWebLayer", &VDRWKWebViewEngine::syncCookiesWithWebLayer);
}

VDRWKWebViewEngine::~VDRWKWebViewEngine() = default;

// Creation takes two steps. This one gives an engine owned by a shared_ptr, which pluginInitialize
// needs for shared_from_this; the constructor is private, so make_shared could not call it. The
// engine is returned only with a web view in place, and the other methods use engineWebView_
// without testing it.
std::shared_ptr<VDRWKWebViewEngine> VDRWKWebViewEngine::initWithFrame(platform::ui::Rect frame) {
  auto engine = std::shared_ptr<VDRWKWebViewEngine>(new VDRWKWebViewEngine());
  // A plain web view in the application's own process pool: a web view of another pool would
  // bring up a network process of its own for a view that pluginInitialize replaces.
  auto plain = std::make_shared<WebViewConfiguration>();
  plain->setProcessPool(VDRWKProcessPoolFactory::sharedFactory().sharedProcessPool());
  engine->engineWebView_ = WebView::create(frame, plain);
  if (!engine->engineWebView_) return nullptr;
  return engine;
}

// The shared process pool is set in either case; without settings the remaining options keep the
// configuration's own defaults. The second argument of each lookup is the value for a key that the
// settings do not hold.
std::shared_ptr<WebViewConfiguration> VDRWKWebViewEngine::createConfigurationFromSettings(
    const std::shared_ptr<ShellSettings>& settings) {
  auto configuration = std::make_shared<WebViewConfiguration>();
  configuration->setProcessPool(VDRWKProcessPoolFactory::sharedFactory().sharedProcessPool());
  if (settings) {
    configuration->setAllowsInlineMediaPlayback(settings->boolSettingForKey("AllowInlineMediaPlayback", false));
    configuration->setMediaPlaybackRequiresUserAction(
        settings->boolSettingForKey("MediaPlaybackRequiresUserAction", true));
    configuration->setSuppressesIncrementalRendering(
        settings->boolSettingForKey("SuppressesIncrementalRendering", false));
    configuration->setMediaPlaybackAllowsAirPlay(settings->boolSettingForKey("MediaPlaybackAllowsAirPlay", true));
  }
  // Pages loaded from files may read files; each assignment stands on its own.
  try {
    configuration->preferences().setValueForKey(1, "allowFileAccessFromFileURLs");
  } catch (const std::exception&) {
  }
  try {
    configuration->setValueForKey(1, "allowUniversalAccessFromFileURLs");
  } catch (const std::exception&) {
  }
  return configuration;
}

// Builds the real web view and puts it in place of the plain one from initWithFrame. The message
// handler and the configuration have to be ready before the view is created from them, and
// updateSettings and addURLObserver have to come after the exchange, because both work on
// engineWebView_.
void VDRWKWebViewEngine::pluginInitialize() {
  auto settings = commandDelegate()->settings();
  uiDelegate_ = VDRWKWebViewUIDelegate::initWithTitle(
      platform::foundation::Bundle::mainBundle().stringForInfoDictionaryKey("CFBundleDisplayName"));

  auto self = std::static_pointer_cast<VDRWKWebViewEngine>(shared_from_this());
  // The engine owns the web view, whose configuration holds the content controller and its
  // handlers. A strong reference back to the engine would close that circle, and none of them
  // would ever be freed.
  auto handler = std::make_shared<VDRWKWeakScriptMessageHandler>(
      std::static_pointer_cast<platform::webkit::ScriptMessageHandler>(self));
  auto userContentController = std::make_shared<platform::webkit::UserContentController>();
  userContentController->addScriptMessageHandler(handler, "vindara");

  auto configuration = createConfigurationFromSettings(settings);
  configuration->setUserContentController(userContentController);

  // The new view takes over the frame of the plain one, so the frame has to be read before
  // engineWebView_ is replaced.
  auto webView = WebView::create(engineWebView_->frame(), configuration);
  webView->setUIDelegate(uiDelegate_);
  engineWebView_ = webView;

  auto controller = viewController();
  // Below 9.0, or without a view controller, the view keeps the user agent it was created with.
  if (compareVersions(platform::ui::Device::currentDevice().systemVersion(), "9.0") >= 0 && controller) {
    engineWebView_->setCustomUserAgent(controller->userAgent());
  }
  // The view controller adopts neither the UI nor the navigation delegate role: the panel
  // delegate and the engine keep them, and the proxy is the only "vindara" handler.
  engineWebView_->setNavigationDelegate(std::static_pointer_cast<platform::webkit::NavigationDelegate>(self));

  updateSettings(*settings);

  Log("VDRWKWebViewEngine will reload WKWebView if required on resume");
  // The notification centre keeps the block, so the block holds the engine weakly; a notification
  // that comes after the engine is gone does nothing.
  std::weak_ptr<VDRWKWebViewEngine> weak = self;
  foregroundSubscription_ = NotificationCenter::defaultCenter().addObserverForName(
      platform::ui::UIApplicationWillEnterForegroundNotification, nullptr,
      [weak](const platform::foundation::Notification& n) {
        if (auto engine = weak.lock()) engine->onAppWillEnterForeground(n);
      });
  Log("Using WKWebView");
  addURLObserver();
}

void VDRWKWebViewEngine::onReset() { addURLObserver(); }

void VDRWKWebViewEngine::addURLObserver() {
  // Only systems below 9.0 need the view's URL watched.
  if (compareVersions(platform::ui::Device::currentDevice().systemVersion(), "9.0") >= 0) return;
  std::weak_ptr<VDRWKWebViewEngine> weak = std::static_pointer_cast<VDRWKWebViewEngine>(shared_from_this());
  // The observer belongs to the web view, which the engine owns, so it too refers to the engine
  // weakly.
  engineWebView_->addURLObserver([weak] {
    if (auto engine = weak.lock()) engine->observeURLChange();
  });
}

void VDRWKWebViewEngine::observeURLChange() {
  // A view that has lost its URL shows no page any more, and the reload is meant to bring the page
  // back.
  if (!engineWebView_->URL()) {
    Log("URL is nil. Reloading WKWebView");
    engineWebView_->reload();
  }
}

// The page may have been lost while the application was in the background; its title and address
// are the signs that decide on a reload.
void VDRWKWebViewEngine::onAppWillEnterForeground(const platform::foundation::Notification&) {
  if (shouldReloadWebView()) {
    Log("VDRWKWebViewEngine reloading!");
    engineWebView_->reload();
  }
}

bool VDRWKWebViewEngine::shouldReloadWebView() {
  return shouldReloadWebViewTitle(engineWebView_->URL(), engineWebView_->title());
}

// Either sign is enough. No title gives a reload whatever the URL is, and "about:blank" gives one
// even with a title. An empty title is still a title, so "" with an ordinary address gives none,
// and neither does a missing URL when there is a title.
bool VDRWKWebViewEngine::shouldReloadWebViewTitle(const std::optional<FURL>& url,
                                                  const std::optional<std::string>& title) {
  bool titleIsNil = !title.has_value();
  bool locationIsBlank = url && url->absoluteString() == "about:blank";
  return titleIsNil || locationIsBlank;
}

std::optional<platform::webkit::Navigation> VDRWKWebViewEngine::loadRequest(const URLRequest& request) {
  if (request.url.isFileURL()) {
    // Read access covers the folder of the file, not just the file, so that a page can load what
    // lies beside it: for /www/index.html the scope is /www/.
    return engineWebView_->loadFileURLAllowingReadAccessToURL(request.url,
                                                              request.url.URLByDeletingLastPathComponent());
  }
  return engineWebView_->loadRequest(request);
}

std::optional<platform::webkit::Navigation> VDRWKWebViewEngine::loadHTMLStringBaseURL(
    const std::string& html, const std::optional<FURL>& baseURL) {
  return engineWebView_->loadHTMLStringBaseURL(html, baseURL);
}

std::optional<FURL> VDRWKWebViewEngine::URL() const { return engineWebView_->URL(); }

bool VDRWKWebViewEngine::canLoadRequest(const URLRequest&) const {
  // The web view offers loading files with a read scope, so every request can be loaded.
  return true;
}

// Used at start and again by updateWithInfo. Keys absent from the settings are set to the defaults
// given here, not left as they were, so a caller that passes a single key also resets the font
// size, the gestures and the link preview. Bouncing is the exception: it is only ever switched off
// here.
void VDRWKWebViewEngine::updateSettings(const ShellSettings& settings) {
  auto& view = *engineWebView_;
  view.configuration()->preferences().setMinimumFontSize(settings.doubleSettingForKey("MinimumFontSize", 0.0));

  if (settings.boolSettingForKey("DisallowOverscroll", false)) view.scrollView().setBounces(false);

  // The second key is read only when the first has no value. With "normal" under the first and
  // "fast" under the second the rate is Normal, as it is for a value that is not text.
  auto deceleration = settings.settingForKey("WKWebViewDecelerationSpeed");
  if (deceleration.is_null()) deceleration = settings.settingForKey("UIWebViewDecelerationSpeed");
  bool fast = deceleration.is_string() && deceleration.get<std::string>() == "fast";
  view.scrollView().setDecelerationRate(fast ? platform::webkit::ScrollViewDecelerationRate::Fast
                                             : platform::webkit::ScrollViewDecelerationRate::Normal);

  view.setAllowsBackForwardNavigationGestures(settings.boolSettingForKey("AllowBackForwardNavigationGestures", false));
  view.setAllowsLinkPreview(settings.boolSettingForKey("Allow3DTouchLinkPreview", true));
}

// Each of the four entries is optional and is handled apart from the others. The pointer form of
// any_cast gives null for a value of another type instead of throwing, so a mistyped or empty
// entry is skipped and the rest still take effect. The type must match exactly: a shared_ptr to a
// derived class is not found.
void VDRWKWebViewEngine::updateWithInfo(const platform::shell::InfoDictionary& info) {
  if (auto it = info.find(kVDRWebViewEngineScriptMessageHandlers); it != info.end()) {
    if (auto* handlers = std::any_cast<platform::shell::InfoDictionary>(&it->second)) {
      for (auto& [name, value] : *handlers) {
        if (auto* h = std::any_cast<std::shared_ptr<platform::webkit::ScriptMessageHandler>>(&value); h && *h) {
          engineWebView_->configuration()->userContentController()->addScriptMessageHandler(*h, name);
        }
      }
    }
  }
  if (auto it = info.find(kVDRWebViewEngineWKNavigationDelegate); it != info.end()) {
    if (auto* d = std::any_cast<std::shared_ptr<platform::webkit::NavigationDelegate>>(&it->second); d && *d) {
      // This takes the role away from the engine: its own navigation methods, with the veto, the
      // error page and the release of the user-agent lock, then run only if the new delegate calls
      // them.
      engineWebView_->setNavigationDelegate(*d);
    }
  }
  if (auto it = info.find(kVDRWebViewEngineWKUIDelegate); it != info.end()) {
    if (auto* d = std::any_cast<std::shared_ptr<platform::webkit::UIDelegate>>(&it->second); d && *d) {
      engineWebView_->setUIDelegate(*d);
    }
  }
  if (auto it = info.find(kVDRWebViewEngineWebViewPreferences); it != info.end()) {
    if (auto* prefs = std::any_cast<nlohmann::json>(&it->second); prefs && prefs->is_object()) {
      // The preferences go through the same path as the start settings, with the same defaults for
      // absent keys.
      updateSettings(ShellSettings(*prefs));
    }
  }
}

void VDRWKWebViewEngine::deliverCallbackArguments(std::string arguments, std::vector<std::vector<uint8_t>> parts) {
  // The arguments and the binary parts are moved on, so large answers are not copied here.
  engineWebView_->sendMessageToPage("vindara.answer", std::move(arguments), std::move(parts));
}

void VDRWKWebViewEngine::evaluateJavaScript(const std::string& script,
                                            std::function<void(const platform::webkit::ScriptResult&)> completion) {
  engineWebView_->evaluateJavaScript(script, std::move(completion));
}

void VDRWKWebViewEngine::addUserScript(const std::string& source, platform::webkit::UserScriptInjectionTime time,
                                       bool forMainFrameOnly) {
  // The script goes to the content controller of the present web view; a view put in later with
  // setEngineWebView has its own configuration.
  engineWebView_->configuration()->userContentController()->addUserScript(source, time, forMainFrameOnly);
}

void VDRWKWebViewEngine::addLoadObserver(std::function<void(bool finished)> observer) {
  engineWebView_->addLoadObserver(std::move(observer));
}

}  // namespace web
