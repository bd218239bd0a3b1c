// The cookie service: the page reads and writes the shared HTTP cookie store.
#pragma once

#include "platform/foundation/Date.h"
#include "platform/shell/BridgePlugin.h"

namespace web {

class VDRCookieMaster : public platform::shell::BridgePlugin {
 public:
  VDRCookieMaster();

  void getCookies(const platform::shell::BridgeCommand& command);
  void setCookies(const platform::shell::BridgeCommand& command);
  void getCookieValue(const platform::shell::BridgeCommand& command);
  void setCookieValue(const platform::shell::BridgeCommand& command);
  void clearCookies(const platform::shell::BridgeCommand& command);

  // When a cookie set at `now` by setCookies expires: three calendar months later.
  static platform::foundation::Date expiryForCookiesSetAt(platform::foundation::Date now);

 private:
  // Argument 0 as an address text, or none after answering the command with the error.
  std::optional<std::string> addressArgument(const platform::shell::BridgeCommand& command);
  void answer(const platform::shell::BridgeResult& result, const platform::shell::BridgeCommand& command);
};

}  // namespace web
