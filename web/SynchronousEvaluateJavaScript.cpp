#include "web/SynchronousEvaluateJavaScript.h"

#include <memory>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace web {

std::optional<std::string> stringByEvaluatingJavaScriptFromString(platform::webkit::WebView& webView,
                                                                  const std::string& script) {
  struct State {
    std::optional<std::string> result;
    bool done = false;
  };
  // Shared with the completion, which may run after this function returned in a nested wait.
  auto state = std::make_shared<State>();
  webView.evaluateJavaScript(script, [state](const platform::webkit::ScriptResult& r) {
    if (r.error) {
      platform::foundation::Log("evaluateJavaScript error : %s", r.error->localizedDescription.c_str());
    } else if (r.hasValue) {
      state->result = r.description;
    }
    state->done = true;
  });
  // The program ending does not wait for a web view that never answers.
  while (!state->done && !platform::foundation::RunLoop::isStopping()) {
    platform::foundation::RunLoop::runOnceBeforeDate(0.1);
  }
  return state->result;
}

}  // namespace web
