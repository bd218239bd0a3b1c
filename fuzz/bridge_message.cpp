// A message the page posts to the bridge, as JSON text from the web process: turned into a
// command, its arguments read through every class check, and echoed back through the callback
// script. The script must be ASCII and carry the argument unchanged.
#include "fuzz/FuzzSupport.h"
#include "platform/shell/BridgeCommand.h"
#include "platform/shell/EchoPlugin.h"
#include "platform/shell/ShellCommandQueue.h"

using nlohmann::json;
using platform::shell::ArgumentClass;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;

namespace {

// Checks each answer as the shell would send it to the page.
class CheckingDelegate : public fuzzsupport::CommandDelegate {
 public:
  json expected;

 protected:
  void checkAnswer(const BridgeResult& result, const std::optional<std::string>& callbackId) override {
    if (!platform::shell::isValidCallbackId(callbackId)) return;
    std::string script = result.callbackScript(*callbackId);
    for (unsigned char c : script) fuzzsupport::check(c >= 0x20 && c < 0x7f, "the callback script is not plain ASCII");
    std::string message = result.argumentsAsJSON();
    json back = json::parse(message, nullptr, false);
    fuzzsupport::check(!back.is_discarded(), "the callback message is not JSON: " + message.substr(0, 200));
    fuzzsupport::check(script.find(message) != std::string::npos, "the callback script does not carry the message");
    // Texts with invalid UTF-8 are replaced on the way; anything else arrives as it was sent.
    bool validText = true;
    try {
      (void)result.message().dump();
    } catch (const json::type_error&) {
      validText = false;
    }
    if (validText) fuzzsupport::check(back == result.message(), "the callback message changed on the way");
    if (validText && !expected.is_binary() && !expected.is_null() && !expected.is_number_float()) {
      fuzzsupport::check(back == expected, "the echo does not give back its argument");
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto delegate = std::make_shared<CheckingDelegate>();
  static auto echo = fuzzsupport::serviceAnsweringTo<platform::shell::EchoPlugin>(delegate);
  std::string text(fuzzsupport::asText(data, size));

  // A list of commands that an evaluated script returned: without a view controller none runs.
  platform::shell::ShellCommandQueue queue({});
  fuzzsupport::check(queue.executeCommandBatch(text) == 0, "a command ran without a view controller");

  json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) return 0;
  auto command = BridgeCommand::fromJson(body);
  if (!command) {
    // The engine logs the start of a dropped message.
    (void)body.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 200);
    return 0;
  }
  fuzzsupport::check(command->arguments().size() == body[3].size(), "arguments lost");
  for (size_t i = 0; i <= command->arguments().size(); ++i) {
    for (auto cls : {ArgumentClass::Any, ArgumentClass::String, ArgumentClass::Number, ArgumentClass::Boolean,
                     ArgumentClass::Dictionary, ArgumentClass::Array, ArgumentClass::Bytes}) {
      (void)command->argumentAtIndex(i, json("default"), cls);
    }
  }
  delegate->expected = command->argumentAtIndex(0);
  delegate->answers = 0;
  echo->performAction("echo", *command);
  echo->performAction("echoFromBackground", *command);
  fuzzsupport::check(delegate->answers == 2, "an echo did not answer exactly once");
  return 0;
}
