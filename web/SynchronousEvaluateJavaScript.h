// Blocking script evaluation on a web view.
#pragma once

#include <optional>
#include <string>

#include "platform/webkit/WebView.h"

namespace web {

// Runs `script` in `webView` and returns its value as text (a text as is, a number in decimal),
// or none. Main thread: serves the main loop in 0.1 s slices until the web view has answered.
std::optional<std::string> stringByEvaluatingJavaScriptFromString(platform::webkit::WebView& webView,
                                                                  const std::string& script);

}  // namespace web
