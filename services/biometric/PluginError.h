// The biometric service's error codes. Only the raw value reaches the page, as "code".
#pragma once

namespace services::biometric {

enum class PluginError : int {
  BIOMETRIC_UNKNOWN_ERROR = -100,
  BIOMETRIC_UNAVAILABLE = -101,
  BIOMETRIC_AUTHENTICATION_FAILED = -102,
  BIOMETRIC_PERMISSION_NOT_GRANTED = -105,
  BIOMETRIC_NOT_ENROLLED = -106,
  BIOMETRIC_DISMISSED = -108,
  BIOMETRIC_SCREEN_GUARD_UNSECURED = -110,
  BIOMETRIC_LOCKED_OUT = -111,
  BIOMETRIC_SECRET_NOT_FOUND = -113,
};

inline constexpr int rawValue(PluginError error) { return static_cast<int>(error); }

}  // namespace services::biometric
