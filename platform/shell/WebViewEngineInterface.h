// What the shell asks of a web-view engine.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/URLRequest.h"
#include "platform/ui/View.h"
#include "platform/webkit/Navigation.h"
#include "platform/webkit/UserContentController.h"
#include "platform/webkit/WebView.h"

namespace platform::shell {

// An information dictionary: key to value of any kind.
using InfoDictionary = std::map<std::string, std::any>;

class WebViewEngineInterface {
 public:
  virtual ~WebViewEngineInterface() = default;

  virtual std::optional<webkit::Navigation> loadRequest(const foundation::URLRequest& request) = 0;
  virtual std::optional<webkit::Navigation> loadHTMLStringBaseURL(const std::string& html,
                                                                  const std::optional<foundation::URL>& baseURL) = 0;
  virtual std::optional<foundation::URL> URL() const = 0;
  virtual bool canLoadRequest(const foundation::URLRequest& request) const = 0;
  virtual std::shared_ptr<ui::View> webView() const = 0;
  virtual void updateWithInfo(const InfoDictionary& info) = 0;
  virtual void evaluateJavaScript(const std::string& script,
                                  std::function<void(const webkit::ScriptResult&)> completion) = 0;
  // A script that every page of the engine's web view runs (the bridge script).
  virtual void addUserScript(const std::string& source, webkit::UserScriptInjectionTime time,
                             bool forMainFrameOnly) = 0;
  // Called whenever a load of the main frame ends: true when it finished, false when it failed.
  virtual void addLoadObserver(std::function<void(bool finished)> observer) = 0;
  // Hands one answer to the page's bridge without script text, given as the JSON list of the
  // callback's arguments ([callbackId, status, message, keepCallback]) in which a byte list may be
  // {"vdrType": "ByteList", "part": N} and a text {"vdrType": "Text", "part": N}, their bytes
  // being parts[N].
  virtual void deliverCallbackArguments(std::string arguments, std::vector<std::vector<uint8_t>> parts) = 0;
};

}  // namespace platform::shell
