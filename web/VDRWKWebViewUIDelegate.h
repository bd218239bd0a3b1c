// The web view's script panels: alert, confirm and prompt as native alerts, titled with the
// application's display name, with localised "OK" and "Cancel".
#pragma once

#include <optional>
#include <string>

#include "platform/webkit/Navigation.h"

namespace web {

// The title is the only state kept here. Handlers and panels live in the button closures, so one
// request leaves nothing behind in the delegate for the next.
class VDRWKWebViewUIDelegate : public platform::webkit::UIDelegate {
 public:
  explicit VDRWKWebViewUIDelegate(std::optional<std::string> title) : title_(std::move(title)) {}
  // Returns shared ownership; the title is moved through to the constructor, so a caller passing
  // an rvalue avoids a copy.
  static std::shared_ptr<VDRWKWebViewUIDelegate> initWithTitle(std::optional<std::string> title) {
    return std::make_shared<VDRWKWebViewUIDelegate>(std::move(title));
  }

  // The reference points into this object, so it must not outlive the delegate, and it shows the
  // new value after a later set.
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

  void webViewRunJavaScriptAlertPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                 const platform::webkit::FrameInfo& frame,
                                                 std::function<void()> completionHandler) override;
  void webViewRunJavaScriptConfirmPanelWithMessage(platform::webkit::WebView& webView, const std::string& message,
                                                   const platform::webkit::FrameInfo& frame,
                                                   std::function<void(bool)> completionHandler) override;
  void webViewRunJavaScriptTextInputPanelWithPrompt(
      platform::webkit::WebView& webView, const std::string& prompt, const std::optional<std::string>& defaultText,
      const platform::webkit::FrameInfo& frame,
      std::function<void(std::optional<std::string>)> completionHandler) override;

 private:
  // Read each time a panel is built, so a change applies from the next panel on. It may be
  // nullopt, which is passed on as it is.
  std::optional<std::string> title_;
};

}  // namespace web
