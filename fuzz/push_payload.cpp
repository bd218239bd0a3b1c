// The payload file of a remote notification (`push FILE` on the control channel), read as the
// program reads it, then delivered to the page through the gateway as the program delivers it.
// A payload is taken or refused with one line that names the file; a taken one reaches the page
// as exactly one answer whose every form (script, message with parts) can be written.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/runner/NotificationCommands.h"
#include "services/gateway/PellumQuesmarinPlugin.h"

using platform::shell::BridgeResult;
using services::gateway::PellumQuesmarinPlugin;

namespace {

class DeliveryDelegate : public fuzzsupport::CommandDelegate {
  void checkAnswer(const BridgeResult& result, const std::optional<std::string>& callbackId) override {
    fuzzsupport::check(callbackId && result.keepCallback() && result.message().is_object(),
                       "a notification delivered without its channel or as something else than an object");
    // Both ways an answer travels to the page.
    auto script = result.callbackScript(*callbackId);
    fuzzsupport::check(fuzzsupport::isOneLine(script), "a callback script of more than one line");
    bool parts = result.holdsPartOf(64);
    auto message = result.callbackMessage(*callbackId, 64);
    fuzzsupport::check(parts == !message.parts.empty(), "holdsPartOf disagrees with the parts of the message");
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::foundation::markMainThread();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto delegate = std::make_shared<DeliveryDelegate>();
  static auto gateway = fuzzsupport::serviceAnsweringTo<PellumQuesmarinPlugin>(delegate);
  static const std::string path = fuzzsupport::scratchFolder() + "/payload.json";
  fuzzsupport::writeFile(path, fuzzsupport::asText(data, size));

  std::string reason;
  auto payload = platform::runner::readPushPayload(path, &reason);
  if (!payload) {
    fuzzsupport::check(reason.rfind(path, 0) == 0, "a refusal that does not name the file: " + reason.substr(0, 200));
    fuzzsupport::check(fuzzsupport::isOneLine(reason), "a refusal of more than one line: " + reason.substr(0, 200));
    return 0;
  }
  delegate->answers = 0;
  gateway->setCallbackId("Gateway1");
  gateway->setNotificationMessage(std::move(*payload));
  gateway->notificationReceived();
  fuzzsupport::check(delegate->answers == 1, "a taken payload that did not reach the page exactly once");
  fuzzsupport::check(!gateway->notificationMessage(), "a delivered notification that stays pending");
  return 0;
}
