// The engine's event side: bridge entry, navigation decisions and navigation events.
#include <nlohmann/json.hpp>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/foundation/Log.h"
#include "platform/shell/ShellCommandQueue.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "web/VDRUserAgentUtil.h"
#include "web/VDRWKWebViewEngine.h"

namespace web {

using platform::foundation::Log;
using platform::foundation::NotificationCenter;
using FURL = platform::foundation::URL;
using platform::foundation::URLRequest;
using platform::shell::BridgeCommand;
using platform::webkit::NavigationActionPolicy;
using platform::webkit::WebView;

namespace {

// The navigation types as the services' veto receives them.
int vetoNavigationType(platform::webkit::NavigationType type) {
  // Negative values become 5 and the others pass unchanged: -1 gives 5, 2 stays 2.
  int value = static_cast<int>(type);
  return value < 0 ? 5 : value;
}

// The notifications carry an owning pointer as their object. The view must already be owned by a
// shared_ptr, or shared_from_this throws.
std::shared_ptr<WebView> sharedView(WebView& view) {
  return std::static_pointer_cast<WebView>(view.shared_from_this());
}

}  // namespace

void VDRWKWebViewEngine::userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController&,
                                                                      const platform::webkit::ScriptMessage& message) {
  if (message.name != "vindara") return;
  auto command = BridgeCommand::fromJson(std::move(message.body));
  if (!command) {
    // Not [callbackId, service, action, [arguments]]: nothing to run.
    Log("ERROR: Dropped a bridge message that is not a command: %s",
        message.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).substr(0, 200).c_str());
    return;
  }
  // Without a view controller there is no queue, and the command is dropped without an answer.
  if (auto controller = viewController()) controller->commandQueue()->execute(*command);
}

// The cookies are queued as soon as the navigation starts, before the services hear of the reset.
void VDRWKWebViewEngine::webViewDidStartProvisionalNavigation(WebView& webView, const platform::webkit::Navigation&) {
  copyNativeCookiesToWebView();
  NotificationCenter::defaultCenter().postNotificationName(platform::shell::PluginResetNotification,
                                                           sharedView(webView));
}

void VDRWKWebViewEngine::webViewDidFinishNavigation(WebView& webView, const platform::webkit::Navigation&) {
  // Any finished load ends the run of failures, including that of the error page itself.
  errorPageLoads_ = 0;
  // The token is passed by address, so the release also sets the controller's copy to 0; a later
  // release for the same load then does nothing.
  if (auto controller = viewController()) VDRUserAgentUtil::releaseLock(&controller->userAgentLockToken());
  NotificationCenter::defaultCenter().postNotificationName(platform::shell::PageDidLoadNotification,
                                                           sharedView(webView));
}

void VDRWKWebViewEngine::webViewDidFailProvisionalNavigationWithError(WebView& webView,
                                                                      const platform::webkit::Navigation&,
                                                                      const platform::foundation::Error& error) {
  handleFailure(webView, error);
}

void VDRWKWebViewEngine::webViewDidFailNavigationWithError(WebView& webView, const platform::webkit::Navigation&,
                                                           const platform::foundation::Error& error) {
  handleFailure(webView, error);
}

// Shared end of failed navigations and of repeated process ends. The lock is released before any
// of the early returns: a cancelled load, or a controller without an error page, would otherwise
// keep the lock and hold up the waiting blocks.
void VDRWKWebViewEngine::handleFailure(WebView& webView, const platform::foundation::Error& error) {
  auto controller = viewController();
  if (controller) VDRUserAgentUtil::releaseLock(&controller->userAgentLockToken());

  std::string message = "Failed to load webpage with error: " + error.localizedDescription;
  Log("%s", message.c_str());

  auto errorURL = controller ? controller->errorURL() : std::nullopt;
  if (!errorURL) return;
  // A navigation that was replaced by another one (or stopped) did not fail: the error page would
  // take the place of the page that replaced it.
  if (error.domain == platform::foundation::NSURLErrorDomain && error.code == platform::foundation::URLErrorCancelled) {
    return;
  }
  // The error page's own failure comes back here: it is shown a bounded number of times.
  if (errorPageLoads_ >= kMaxErrorPageLoads) {
    Log("The error page failed to load %d times in a row; not loading it again", errorPageLoads_);
    return;
  }
  // The text starting with "?" is resolved against the error page's address and sets only its
  // query: /www/error.html becomes /www/error.html?error=Failed%20to... The message is escaped so
  // that its spaces and signs cannot break the address.
  auto address = FURL::URLWithStringRelativeToURL(
      "?error=" + platform::foundation::stringByAddingPercentEscapes(message), *errorURL);
  if (!address) return;
  Log("%s", address->absoluteString().c_str());
  // Counted before the load, so a failure of this very load finds the new value: the counter goes
  // 1, 2, 3, and the next failure stops above.
  ++errorPageLoads_;
  webView.loadRequest(URLRequest::requestWithURL(*address));
}

void VDRWKWebViewEngine::webViewWebContentProcessDidTerminate(WebView& webView) {
  // A page that takes its process down each time it loads would be reloaded without end.
  auto now = std::chrono::steady_clock::now();
  // The window runs from the previous end, not from the first of the row: ends at 0, 25 and 50
  // seconds count as three in a row, while a gap of 31 seconds starts again at 1.
  if (now - lastContentProcessCrash_ > std::chrono::duration<double>(kContentProcessCrashWindow)) {
    contentProcessCrashes_ = 0;
  }
  lastContentProcessCrash_ = now;
  int crashes = ++contentProcessCrashes_;
  if (crashes >= kMaxContentProcessCrashes) {
    // The domain differs from that of URL loading, so handleFailure does not take this error for a
    // cancelled load.
    handleFailure(webView, {"WebKitWebProcessErrorDomain", crashes,
                            "The web content process ended " + std::to_string(crashes) + " times in a row"});
    return;
  }
  if (crashes == 1) {
    webView.reload();
    return;
  }
  // The wait doubles from 1 s. With a limit of 3 only the second end gets here, and 1 << 0 gives 1
  // s; a higher limit would add 2 s, 4 s and so on.
  double delay = static_cast<double>(1 << (crashes - 2));
  Log("The web content process ended %d times in a row; reloading in %g s", crashes, delay);
  // The view is held weakly during the wait, so one that is dropped meanwhile is neither kept
  // alive nor reloaded.
  platform::foundation::DispatchQueue::main().asyncAfter(delay, [view = std::weak_ptr<WebView>(sharedView(webView))] {
    if (auto v = view.lock()) v->reload();
  });
}

bool VDRWKWebViewEngine::defaultResourcePolicyForURL(const FURL& url) const { return url.isFileURL(); }

// Every path calls decisionHandler exactly once, and a change must keep it so: the web view waits
// for the answer, and a second one is an error.
void VDRWKWebViewEngine::webViewDecidePolicyForNavigationActionDecisionHandler(
    WebView&, const platform::webkit::NavigationAction& action,
    std::function<void(NavigationActionPolicy)> decisionHandler) {
  const FURL& url = action.request.url;

  // Telephone links go to the system.
  if (url.relativeString().rfind("tel", 0) == 0) {
    platform::ui::Application::sharedApplication().openURL(url, nlohmann::json::object(), nullptr);
    decisionHandler(NavigationActionPolicy::Cancel);
    return;
  }

  // The services' veto, asked in the order config.json lists the services: the first refusal
  // cancels and ends the questions, any other answer allows.
  bool answered = false;
  if (auto controller = viewController()) {
    for (auto& plugin : controller->pluginObjectsInConfigurationOrder()) {
      // An answer has three states: none is no opinion, false refuses, true allows but lets the
      // questions go on. None, true, false cancels; none, true allows; none from all leaves the
      // choice to the default policy below.
      auto answer = plugin->shouldOverrideLoad(action.request, vetoNavigationType(action.navigationType));
      if (!answer) continue;
      if (!*answer) {
        decisionHandler(NavigationActionPolicy::Cancel);
        return;
      }
      answered = true;
    }
  }
  if (answered) {
    decisionHandler(NavigationActionPolicy::Allow);
    return;
  }

  // With no opinion from the services only file addresses load in the view. Others are announced
  // to the services and cancelled; the URL is copied for that, because url only refers into the
  // action.
  if (defaultResourcePolicyForURL(url)) {
    decisionHandler(NavigationActionPolicy::Allow);
  } else {
    NotificationCenter::defaultCenter().postNotificationName(platform::shell::PluginHandleOpenURLNotification,
                                                             std::make_shared<FURL>(url));
    decisionHandler(NavigationActionPolicy::Cancel);
  }
}

// Copies one way, from the shared store to the web view's, at the start of each provisional
// navigation and when the page asks.
void VDRWKWebViewEngine::copyNativeCookiesToWebView() {
  // Queued into the web view's store without waiting; cookies the shared store no longer holds
  // stay in the web view's store.
  auto cookieStore = engineWebView_->httpCookieStore();
  for (const auto& cookie : platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage().cookies()) {
    cookieStore.setCookie(cookie, nullptr);
  }
}

void VDRWKWebViewEngine::allowsBackForwardNavigationGestures(const BridgeCommand& command) {
  auto value = command.argumentAtIndex(0);
  // True and any number but 0 switch the gestures on. Other types switch them off, so the text
  // "true" means off.
  bool on = (value.is_boolean() && value.get<bool>()) || (value.is_number() && value.get<double>() != 0.0);
  engineWebView_->setAllowsBackForwardNavigationGestures(on);
}

void VDRWKWebViewEngine::syncCookiesWithWebLayer(const BridgeCommand&) { copyNativeCookiesToWebView(); }

}  // namespace web
