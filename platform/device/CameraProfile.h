// The cameras of the simulated device and their profile keys.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform::device {

struct DeviceProfile;

// One camera of the device, in the order the system lists them.
struct CameraProfile {
  std::string position = "unspecified";  // "back", "front" or "unspecified"
  // An image file, a folder of images, "v4l2:/dev/videoN", or "builtin:back" / "builtin:front"
  // (a test picture without a code).
  std::string source;
  bool torch = false;
};

// Reads "cameras", "cameraAuthorization" and "cameraFrameRate" into `profile`; throws
// ProfileError naming what is wrong. Relative sources are taken relative to `baseFolder`.
void readCameraKeys(const nlohmann::json& json, const std::string& baseFolder, DeviceProfile& profile);

}  // namespace platform::device
