// The web-view engine: owns the web view in which the web content runs, carries the page's
// commands to the shell, decides every navigation and announces page events to the services.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/BridgePlugin.h"
#include "platform/shell/ShellSettings.h"
#include "platform/shell/WebViewEngineInterface.h"
#include "platform/webkit/Navigation.h"
#include "platform/webkit/Preferences.h"
#include "platform/webkit/UserContentController.h"
#include "platform/webkit/WebView.h"

namespace web {

class VDRWKWebViewUIDelegate;

// Keys of updateWithInfo's information dictionary.
inline constexpr const char* kVDRWebViewEngineScriptMessageHandlers = "kVDRWebViewEngineScriptMessageHandlers";
inline constexpr const char* kVDRWebViewEngineWKNavigationDelegate = "kVDRWebViewEngineWKNavigationDelegate";
inline constexpr const char* kVDRWebViewEngineWKUIDelegate = "kVDRWebViewEngineWKUIDelegate";
inline constexpr const char* kVDRWebViewEngineWebViewPreferences = "kVDRWebViewEngineWebViewPreferences";

// Compares version texts numerically, part by part ("10.0" > "9.0"): <0, 0 or >0.
int compareVersions(const std::string& a, const std::string& b);

class VDRWKWebViewEngine : public platform::shell::BridgePlugin,
                           public platform::shell::WebViewEngineInterface,
                           public platform::webkit::ScriptMessageHandler,
                           public platform::webkit::NavigationDelegate {
 public:
  // The engine with a plain web view of the frame; none when no web view can be made.
  static std::shared_ptr<VDRWKWebViewEngine> initWithFrame(platform::ui::Rect frame);
  ~VDRWKWebViewEngine() override;

  std::shared_ptr<platform::webkit::WebViewConfiguration> createConfigurationFromSettings(
      const std::shared_ptr<platform::shell::ShellSettings>& settings);
  void pluginInitialize() override;
  void onReset() override;
  void addURLObserver();
  void observeURLChange();
  void onAppWillEnterForeground(const platform::foundation::Notification& notification);
  bool shouldReloadWebView();
  static bool shouldReloadWebViewTitle(const std::optional<platform::foundation::URL>& url,
                                       const std::optional<std::string>& title);

  // WebViewEngineInterface.
  std::optional<platform::webkit::Navigation> loadRequest(const platform::foundation::URLRequest& request) override;
  std::optional<platform::webkit::Navigation> loadHTMLStringBaseURL(
      const std::string& html, const std::optional<platform::foundation::URL>& baseURL) override;
  std::optional<platform::foundation::URL> URL() const override;
  bool canLoadRequest(const platform::foundation::URLRequest& request) const override;
  std::shared_ptr<platform::ui::View> webView() const override { return engineWebView_; }
  // As a message to the web process's extension, which parses the JSON into the page's values.
  void deliverCallbackArguments(std::string arguments, std::vector<std::vector<uint8_t>> parts) override;
  void updateSettings(const platform::shell::ShellSettings& settings);
  void updateWithInfo(const platform::shell::InfoDictionary& info) override;
  // Not the engine's own: handed to the web view, as every other web-view message is.
  void evaluateJavaScript(const std::string& script,
                          std::function<void(const platform::webkit::ScriptResult&)> completion) override;
  void addUserScript(const std::string& source, platform::webkit::UserScriptInjectionTime time,
                     bool forMainFrameOnly) override;
  void addLoadObserver(std::function<void(bool finished)> observer) override;

  // Bridge entry.
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController& controller,
                                                    const platform::webkit::ScriptMessage& message) override;
  // Navigation delegate.
  void webViewDidStartProvisionalNavigation(platform::webkit::WebView& webView,
                                            const platform::webkit::Navigation& navigation) override;
  void webViewDidFinishNavigation(platform::webkit::WebView& webView,
                                  const platform::webkit::Navigation& navigation) override;
  void webViewDidFailProvisionalNavigationWithError(platform::webkit::WebView& webView,
                                                    const platform::webkit::Navigation& navigation,
                                                    const platform::foundation::Error& error) override;
  void webViewDidFailNavigationWithError(platform::webkit::WebView& webView,
                                         const platform::webkit::Navigation& navigation,
                                         const platform::foundation::Error& error) override;
  void webViewWebContentProcessDidTerminate(platform::webkit::WebView& webView) override;
  void webViewDecidePolicyForNavigationActionDecisionHandler(
      platform::webkit::WebView& webView, const platform::webkit::NavigationAction& action,
      std::function<void(platform::webkit::NavigationActionPolicy)> decisionHandler) override;
  bool defaultResourcePolicyForURL(const platform::foundation::URL& url) const;
  void copyNativeCookiesToWebView();

  // Page actions.
  void allowsBackForwardNavigationGestures(const platform::shell::BridgeCommand& command);
  void syncCookiesWithWebLayer(const platform::shell::BridgeCommand& command);

  std::shared_ptr<platform::webkit::WebView> engineWebView() const { return engineWebView_; }
  void setEngineWebView(std::shared_ptr<platform::webkit::WebView> view) { engineWebView_ = std::move(view); }
  std::shared_ptr<VDRWKWebViewUIDelegate> uiDelegate() const { return uiDelegate_; }
  void setUiDelegate(std::shared_ptr<VDRWKWebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<platform::webkit::ScriptMessageHandler> weakScriptMessageHandler() const {
    return weakScriptMessageHandler_.lock();
  }
  void setWeakScriptMessageHandler(std::weak_ptr<platform::webkit::ScriptMessageHandler> handler) {
    weakScriptMessageHandler_ = std::move(handler);
  }

  // How many times in a row the error page itself failed to load; bounded by kMaxErrorPageLoads.
  static constexpr int kMaxErrorPageLoads = 3;
  // A web-content process that ends reloads its page at once; when it ends again within
  // kContentProcessCrashWindow seconds, the reload waits 1 s, then 2 s, ...; the
  // kMaxContentProcessCrashes-th end in a row shows the error page instead.
  static constexpr int kMaxContentProcessCrashes = 3;
  static constexpr double kContentProcessCrashWindow = 30.0;

 private:
  VDRWKWebViewEngine();
  void handleFailure(platform::webkit::WebView& webView, const platform::foundation::Error& error);

  std::shared_ptr<platform::webkit::WebView> engineWebView_;
  std::shared_ptr<VDRWKWebViewUIDelegate> uiDelegate_;
  std::weak_ptr<platform::webkit::ScriptMessageHandler> weakScriptMessageHandler_;
  int errorPageLoads_ = 0;
  int contentProcessCrashes_ = 0;
  std::chrono::steady_clock::time_point lastContentProcessCrash_;
  platform::foundation::Subscription foregroundSubscription_;
};

}  // namespace web
