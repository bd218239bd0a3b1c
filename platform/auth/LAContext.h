// Local authentication: an authentication context that checks and evaluates the device owner's
// authentication policies on the simulated biometric sensor of the device profile. Evaluation shows
// the platform's own prompt window (modal to the application's window); the prompt is answered by
// a person or through the control channel (`biometry match`, `biometry cancel`, ...).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::auth {

enum LAPolicy : long {
  LAPolicyDeviceOwnerAuthenticationWithBiometrics = 1,
  LAPolicyDeviceOwnerAuthentication = 2,
};

enum LABiometryType : long {
  LABiometryTypeNone = 0,
  LABiometryTypeTouchID = 1,
  LABiometryTypeFaceID = 2,
};

inline constexpr const char* LAErrorDomain = "LAErrorDomain";
enum LAError : long {
  LAErrorAuthenticationFailed = -1,
  LAErrorUserCancel = -2,
  LAErrorUserFallback = -3,
  LAErrorSystemCancel = -4,
  LAErrorPasscodeNotSet = -5,
  LAErrorBiometryNotAvailable = -6,
  LAErrorBiometryNotEnrolled = -7,
  LAErrorBiometryLockout = -8,
};

// The error value of a code of LAErrorDomain, with the platform's description.
foundation::Error makeLAError(LAError code);

class LAContext : public std::enable_shared_from_this<LAContext> {
 public:
  using Reply = std::function<void(bool success, const std::optional<foundation::Error>& error)>;

  static std::shared_ptr<LAContext> create();

  // True when `policy` can be evaluated on the device now; otherwise false with the reason in
  // `error` (when given). Also sets biometryType.
  bool canEvaluatePolicy(long policy, std::optional<foundation::Error>* error);
  // The sensor's kind as the last canEvaluatePolicy saw it (none before any check).
  LABiometryType biometryType() const { return biometryType_; }

  // The fallback button's title: none for the platform's own title, the empty text for no button.
  void setLocalizedFallbackTitle(std::optional<std::string> title) { fallbackTitle_ = std::move(title); }
  const std::optional<std::string>& localizedFallbackTitle() const { return fallbackTitle_; }

  // Returns at once; the prompt with the reason text (cut to kMaximumReasonLength) comes up on the main thread, and
  // `reply` is called once, on a global queue (never the main thread), when it is answered. A policy that cannot be
  // evaluated replies with its error without a prompt. Any thread.
  void evaluatePolicy(long policy, const std::string& localizedReason, Reply reply);

 private:
  LAContext() = default;
  // The policy check; also gives the identity of the set enrolled now (empty: none).
  bool check(long policy, std::optional<foundation::Error>* error, std::string* enrolledSet);
  LABiometryType biometryType_ = LABiometryTypeNone;
  std::optional<std::string> fallbackTitle_;
};

// The longest reason, in characters, that the prompt shows; a longer one is cut there and ends
// with an ellipsis.
inline constexpr size_t kMaximumReasonLength = 240;

// The platform's fallback title when the context sets none.
inline constexpr const char* kDefaultFallbackTitle = "Enter Password";

}  // namespace platform::auth
