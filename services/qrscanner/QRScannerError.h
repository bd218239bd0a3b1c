// The scanner's error codes and the errors raised inside the service.
#pragma once

#include <cstdint>

#include "platform/foundation/Error.h"

namespace services::qrscanner {

enum class QRScannerError : int32_t {
  unexpected_error = 0,
  camera_access_denied = 1,
  camera_access_restricted = 2,
  back_camera_unavailable = 3,
  front_camera_unavailable = 4,
  camera_unavailable = 5,
  scan_canceled = 6,
  light_unavailable = 7,
  open_settings_unavailable = 8,
};

// Raised by createCaptureDeviceInput; its callers turn it into a QRScannerError.
struct CaptureError {
  enum class Kind { couldNotCaptureInput, backCameraUnavailable, frontCameraUnavailable };
  Kind kind;
  platform::foundation::Error error;  // couldNotCaptureInput: the platform's error

  static CaptureError couldNotCaptureInput(platform::foundation::Error e) { return {Kind::couldNotCaptureInput, e}; }
  static CaptureError backCameraUnavailable() { return {Kind::backCameraUnavailable, {}}; }
  static CaptureError frontCameraUnavailable() { return {Kind::frontCameraUnavailable, {}}; }
};

// Raised inside configureLight when the torch cannot be set.
enum class LightError { torchUnavailable };

}  // namespace services::qrscanner
