// The cookie service's page actions on the real cookie store. Input: the action on the first
// line, then one argument per line (see FuzzSupport.h). Every command answers exactly once; the
// store is emptied after each input so that it stays small.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "web/VDRCookieMaster.h"

using nlohmann::json;
using platform::shell::BridgeCommand;

namespace {

const char* const kActions[] = {"getCookies", "setCookies", "getCookieValue", "setCookieValue", "clearCookies"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::foundation::markMainThread();
  platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage().setStorePath(fuzzsupport::scratchFolder() +
                                                                                  "/cookies.txt");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto delegate = std::make_shared<fuzzsupport::CommandDelegate>();
  static auto service = fuzzsupport::serviceAnsweringTo<web::VDRCookieMaster>(delegate);
  auto input = fuzzsupport::lines(fuzzsupport::asText(data, size));
  // A run of commands: each line "action" starts one, the lines after it are its arguments.
  std::vector<std::pair<std::string, json>> commands;
  for (const auto& line : input) {
    if (std::find(std::begin(kActions), std::end(kActions), line) != std::end(kActions)) {
      commands.emplace_back(line, json::array());
    } else if (!commands.empty()) {
      commands.back().second.push_back(fuzzsupport::argument(line));
    }
  }
  for (const auto& [action, arguments] : commands) {
    auto command = BridgeCommand::fromJson(json::array({"Cookies1", "Cookies", action, arguments}));
    fuzzsupport::check(command.has_value(), "a command list that does not make a command");
    delegate->answers = 0;
    service->performAction(action, *command);
    fuzzsupport::check(delegate->answers == 1, action + " did not answer exactly once");
  }
  auto clear = BridgeCommand::fromJson(json::array({"Cookies2", "Cookies", "clearCookies", json::array()}));
  service->performAction("clearCookies", *clear);
  fuzzsupport::check(platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty(),
                     "clearCookies left cookies in the store");
  return 0;
}
