// The system web view: a WebKitGTK view with its configuration, delegates and scroll view.
//
// Its code, by concern: WebView.cpp (what callers ask of the view), WebViewSignals.cpp (the
// engine's signals turned into delegate calls), LoadState.h (where the current navigation
// stands), WebViewSettings.cpp (engine settings from the configuration), ValueConversion.cpp
// (script values and navigation types), ErrorMapping.cpp (engine errors as the view's errors),
// AnswerOnce.h (policy decisions and script dialogs answered exactly once).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLRequest.h"
#include "platform/ui/View.h"
#include "platform/webkit/HTTPCookieStore.h"
#include "platform/webkit/LoadState.h"
#include "platform/webkit/Navigation.h"
#include "platform/webkit/Preferences.h"
#include "platform/webkit/UserContentController.h"

struct _WebKitWebView;
struct _cairo_surface;

namespace platform::webkit {

enum class ScrollViewDecelerationRate { Normal, Fast };

// The web view's scroller. WebKitGTK has no rubber-band or deceleration control on this
// platform: these are kept as properties that the page's host can set and read back.
class ScrollView {
 public:
  bool bounces() const { return bounces_; }
  void setBounces(bool bounces) { bounces_ = bounces; }
  ScrollViewDecelerationRate decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(ScrollViewDecelerationRate rate) { decelerationRate_ = rate; }

 private:
  bool bounces_ = true;
  ScrollViewDecelerationRate decelerationRate_ = ScrollViewDecelerationRate::Normal;
};

// The value of an evaluated script.
struct ScriptResult {
  std::optional<foundation::Error> error;
  bool hasValue = false;  // false for undefined and null
  bool isString = false;
  std::string description;  // text as is, numbers in decimal, other values as JSON
  nlohmann::json json;      // the value as JSON where it has a JSON form
};

class WebView : public ui::View {
 public:
  // A web view made with `configuration` (a default one when null).
  static std::shared_ptr<WebView> create(ui::Rect frame, std::shared_ptr<WebViewConfiguration> configuration = nullptr);
  ~WebView() override;

  std::shared_ptr<WebViewConfiguration> configuration() const { return configuration_; }
  // The cookie store of the view's website data store.
  HTTPCookieStore httpCookieStore() const;
  ScrollView& scrollView() { return scrollView_; }

  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
  std::shared_ptr<NavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  Navigation loadRequest(const foundation::URLRequest& request);
  // Loads a file URL; the page may read files below `readAccessURL` and no wider.
  Navigation loadFileURLAllowingReadAccessToURL(const foundation::URL& url, const foundation::URL& readAccessURL);
  Navigation loadHTMLStringBaseURL(const std::string& html, const std::optional<foundation::URL>& baseURL);
  Navigation reload();
  void stopLoading();

  std::optional<foundation::URL> URL() const;
  // None before any page; the page's title ("" for a page without one) after.
  std::optional<std::string> title() const;
  bool isLoading() const;

  void evaluateJavaScript(const std::string& script, std::function<void(const ScriptResult&)> completion);
  // Sends a named message carrying `text` and byte `parts` to the program's extension in the
  // page's web process, in order with the scripts evaluated before and after it. The bytes travel
  // in a sealed memory file whose descriptor the message carries, as the text, a NUL and the parts
  // one after another, with the message's parameters "(tat)" giving the text's length and each
  // part's; where no such file can be made, inside the message as "(saay)". The text must hold no
  // NUL.
  void sendMessageToPage(const std::string& name, std::string text, std::vector<std::vector<uint8_t>> parts);
  // Whether messages to the page carry their bytes in a memory file (the default) or inside.
  static void setMessageFilesForTesting(bool use);

  std::optional<std::string> customUserAgent() const { return customUserAgent_; }
  void setCustomUserAgent(const std::optional<std::string>& userAgent);
  // The user agent the view sends.
  std::string userAgent() const;

  bool allowsBackForwardNavigationGestures() const;
  void setAllowsBackForwardNavigationGestures(bool allows);
  bool allowsLinkPreview() const { return allowsLinkPreview_; }
  void setAllowsLinkPreview(bool allows) { allowsLinkPreview_ = allows; }

  void setOpaque(bool opaque) override;
  void setBackgroundColor(ui::Color color) override;

  // Calls `observer` whenever the view's URL changes (key-value observation of "URL").
  void addURLObserver(std::function<void()> observer);

  // Platform use: told `true` when a navigation finishes and `false` when one fails.
  void addLoadObserver(std::function<void(bool finished)> observer) { loadObservers_.push_back(std::move(observer)); }

  // Platform use: a picture of what the page shows in the view, drawn by the page's process for
  // this call (not read back from the screen, which may not show the page's latest frame yet);
  // transparent where the view is not opaque. `done` gets none on failure and must not keep it.
  void snapshotVisibleRegion(std::function<void(_cairo_surface* picture)> done);

  // Ends the view's web-content process, as a crash would (the navigation delegate is told).
  void terminateWebContentProcess();

  // How many web views this process has made (a web view costs a web-content process).
  static int instancesCreated();

  _WebKitWebView* webKitWebView() const;

 private:
  struct Signals;  // WebViewSignals.cpp
  WebView(_WebKitWebView* view, ui::Rect frame, std::shared_ptr<WebViewConfiguration> configuration);
  void connectSignals();
  void disconnectSignals();
  void applyConfiguration();
  void applyBackground();
  void notifyLoadObservers(bool finished) {
    auto observers = loadObservers_;
    for (auto& o : observers) o(finished);
  }

  std::shared_ptr<WebViewConfiguration> configuration_;
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  ScrollView scrollView_;
  std::optional<std::string> customUserAgent_;
  bool allowsLinkPreview_ = true;
  LoadState load_;
  std::vector<std::function<void(bool)>> loadObservers_;
};

}  // namespace platform::webkit
