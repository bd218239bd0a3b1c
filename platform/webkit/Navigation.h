// Navigation decisions and events, and the page's script panels: what a web view asks its
// navigation delegate and its UI delegate.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URLRequest.h"

namespace platform::webkit {

class WebView;

// Other lies outside the run from 0 to 4, so a value can't serve directly as an array index.
enum class NavigationType {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1
};

struct FrameInfo {
  bool isMainFrame = true;
};

// Test targetFrame before reading isMainFrame: an action for a new window has none, and
// dereferencing an empty optional is undefined.
struct NavigationAction {
  foundation::URLRequest request;
  NavigationType navigationType = NavigationType::Other;
  std::optional<FrameInfo> targetFrame;  // none for a new window
};

enum class NavigationActionPolicy { Cancel, Allow };

// A navigation of a web view; load operations return one.
struct Navigation {
  // 0 means no navigation yet. LoadState counts up before it assigns, so the first started() gives
  // 1, the second 2, and next() then gives 3. Its timeOut compares these numbers to ignore a
  // navigation that has since been replaced.
  unsigned long identifier = 0;
};

// Each method has a default, so a delegate overrides only what it needs; without overrides,
// navigations are allowed and events are ignored.
class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  // `decisionHandler` must be called exactly once (it may be kept and called later).
  virtual void webViewDecidePolicyForNavigationActionDecisionHandler(
      WebView& webView, const NavigationAction& action, std::function<void(NavigationActionPolicy)> decisionHandler) {
    // This answers before returning, so a caller must be ready for its handler to run inside the
    // call.
    decisionHandler(NavigationActionPolicy::Allow);
  }
  virtual void webViewDidStartProvisionalNavigation(WebView& webView, const Navigation& navigation) {}
  virtual void webViewDidFinishNavigation(WebView& webView, const Navigation& navigation) {}
  // For a failure before the page was committed, time-outs included: the case where
  // LoadState::Failure has afterCommit false.
  virtual void webViewDidFailProvisionalNavigationWithError(WebView& webView, const Navigation& navigation,
                                                            const foundation::Error& error) {}
  virtual void webViewDidFailNavigationWithError(WebView& webView, const Navigation& navigation,
                                                 const foundation::Error& error) {}
  virtual void webViewWebContentProcessDidTerminate(WebView& webView) {}
};

// The defaults show nothing and answer at once, as if the user had dismissed the panel, so the
// page's script can go on.
class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  virtual void webViewRunJavaScriptAlertPanelWithMessage(WebView& webView, const std::string& message,
                                                         const FrameInfo& frame,
                                                         std::function<void()> completionHandler) {
    completionHandler();
  }
  virtual void webViewRunJavaScriptConfirmPanelWithMessage(WebView& webView, const std::string& message,
                                                           const FrameInfo& frame,
                                                           std::function<void(bool)> completionHandler) {
    completionHandler(false);
  }
  virtual void webViewRunJavaScriptTextInputPanelWithPrompt(
      WebView& webView, const std::string& prompt, const std::optional<std::string>& defaultText,
      const FrameInfo& frame, std::function<void(std::optional<std::string>)> completionHandler) {
    // No value means cancelled, which differs from an empty string, a text that was entered and
    // confirmed.
    completionHandler(std::nullopt);
  }
};

}  // namespace platform::webkit
