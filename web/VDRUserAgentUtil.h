// The web view's default user agent, cached in memory and in the user defaults, and the
// user-agent lock: numbered tokens with a first-in, first-out queue of waiting requests.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace web {

class VDRUserAgentUtil {
 public:
  using LockBlock = std::function<void(long lockToken)>;

  static constexpr const char* kUserAgentKey = "Vindara-User-Agent";
  static constexpr const char* kUserAgentVersionKey = "Vindara-User-Agent-Version";

  static std::optional<std::string> originalUserAgent();
  static void onAppLocaleDidChange(const platform::foundation::Notification& notification);
  static void acquireLock(LockBlock block);
  static void releaseLock(long* lockToken);
  static void setUserAgentLockToken(const std::optional<std::string>& value, long lockToken);
  static void setUserAgent(const std::optional<std::string>& value, long lockToken) {
    setUserAgentLockToken(value, lockToken);
  }

  // The version key the cached user agent is stored for: build, model, system version, locale.
  static std::string versionKey();

  // Test use: back to the state of a new process.
  static void resetForTesting();
};

}  // namespace web
