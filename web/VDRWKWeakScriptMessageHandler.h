// The bridge's script-message handler as the web view holds it: it refers to the real handler
// (the engine) weakly, so the registration does not keep the engine alive.
#pragma once

#include <memory>

#include "platform/webkit/UserContentController.h"

namespace web {

class VDRWKWeakScriptMessageHandler : public platform::webkit::ScriptMessageHandler {
 public:
  explicit VDRWKWeakScriptMessageHandler(std::weak_ptr<platform::webkit::ScriptMessageHandler> handler)
      : scriptMessageHandler_(std::move(handler)) {}

  // Hands the message on while the real handler exists; drops it otherwise.
  void userContentControllerDidReceiveScriptMessage(platform::webkit::UserContentController& controller,
                                                    const platform::webkit::ScriptMessage& message) override {
    if (auto handler = scriptMessageHandler_.lock())
      handler->userContentControllerDidReceiveScriptMessage(controller, message);
  }

  std::shared_ptr<platform::webkit::ScriptMessageHandler> scriptMessageHandler() const {
    return scriptMessageHandler_.lock();
  }

 private:
  std::weak_ptr<platform::webkit::ScriptMessageHandler> scriptMessageHandler_;
};

}  // namespace web
