// The gateway's page actions, get and req, with the page's arguments: request options and
// fingerprint list as JSON text, and the fingerprint type. Input: the action on the first line,
// then one argument per line (see FuzzSupport.h). Every command ends in exactly one answer or
// one request handed to the connection, and a request carries no header that could break the
// header block.
#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "services/gateway/CustomURLConnectionDelegate.h"
#include "services/gateway/PellumQuesmarinPlugin.h"

using nlohmann::json;
using platform::foundation::URLRequest;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using services::gateway::CustomURLConnectionDelegate;
using services::gateway::PellumQuesmarinPlugin;

namespace {

class CountingDelegate : public fuzzsupport::CommandDelegate {
  void checkAnswer(const BridgeResult& result, const std::optional<std::string>&) override {
    fuzzsupport::check(result.message().is_string(), "a gateway error that is not a text");
  }
};

bool breaksHeaderBlock(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

int gStarted = 0;
bool gPlainHttpOnly = false;  // req builds "http://" addresses only

void checkRequest(const std::optional<URLRequest>& request,
                  std::shared_ptr<platform::network::URLConnectionDelegate> delegate) {
  ++gStarted;
  auto pinning = std::dynamic_pointer_cast<CustomURLConnectionDelegate>(delegate);
  fuzzsupport::check(pinning != nullptr, "a request without the pinning delegate");
  fuzzsupport::check(pinning->fingerprintType() == "SHA1" || pinning->fingerprintType() == "SHA256",
                     "a request with fingerprint type " + pinning->fingerprintType());
  if (!request) return;
  fuzzsupport::check(!gPlainHttpOnly || request->url.absoluteString().rfind("http://", 0) == 0,
                     "req built the address " + request->url.absoluteString());
  static const char* const methods[] = {"GET", "POST", "DELETE", "PUT", "HEAD", "OPTIONS", "PATCH", "TRACE", "CONNECT"};
  fuzzsupport::check(std::find(std::begin(methods), std::end(methods), request->httpMethod) != std::end(methods),
                     "a request with method " + request->httpMethod);
  for (const auto& [name, value] : request->headers) {
    fuzzsupport::check(!name.empty() && !breaksHeaderBlock(name) && !breaksHeaderBlock(value),
                       "a header that breaks the header block: " + name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::foundation::markMainThread();
  PellumQuesmarinPlugin::setConnectionStarterForTesting(checkRequest);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto delegate = std::make_shared<CountingDelegate>();
  static auto plugin = fuzzsupport::serviceAnsweringTo<PellumQuesmarinPlugin>(delegate);
  auto input = fuzzsupport::lines(fuzzsupport::asText(data, size));
  json arguments = json::array();
  for (size_t i = 1; i < input.size(); ++i) arguments.push_back(fuzzsupport::argument(input[i]));
  std::string action = input[0] == "get" ? "get" : "req";
  auto command = BridgeCommand::fromJson(json::array({"Gateway1", "Gateway", action, arguments}));
  fuzzsupport::check(command.has_value(), "a command list that does not make a command");

  delegate->answers = 0;
  gStarted = 0;
  gPlainHttpOnly = action == "req";
  plugin->performAction(action, *command);
  fuzzsupport::check(delegate->answers + gStarted == 1, "the command did not end in exactly one answer or request");
  return 0;
}
