/*
 * Checks the camera part of a device profile and copies it into a DeviceProfile: the list of
 * cameras, the authorisation answer and the picture rate. Each of the three keys is optional, and
 * a missing one leaves the value that the profile already has. The first wrong value throws
 * ProfileError, by which time earlier values may have been written, so a caller must drop the
 * profile then, as DeviceProfile::fromJson does with its local one.
 */
#include "platform/device/CameraProfile.h"

#include "platform/device/DeviceProfile.h"

namespace platform::device {

void readCameraKeys(const nlohmann::json& json, const std::string& baseFolder, DeviceProfile& p) {
  if (json.contains("cameras")) {
    const auto& list = json.at("cameras");
    if (!list.is_array()) throw ProfileError("\"cameras\" must be a list of cameras");
    // A given list replaces the built-in cameras rather than adding to them, so an empty list
    // makes a device without cameras.
    p.cameras.clear();
    for (const auto& entry : list) {
      const char* shape =
          "each camera must be {\"position\": \"back\"|\"front\"|\"unspecified\", \"source\": text, \"torch\": "
          "true|false}";
      if (!entry.is_object() || !entry.contains("source") || !entry.at("source").is_string()) throw ProfileError(shape);
      CameraProfile camera;
      camera.source = entry.at("source").get<std::string>();
      if (entry.contains("position")) {
        const auto& position = entry.at("position");
        if (!position.is_string()) throw ProfileError(shape);
        camera.position = position.get<std::string>();
        if (camera.position != "back" && camera.position != "front" && camera.position != "unspecified")
          throw ProfileError("camera position \"" + camera.position + "\" is not back, front or unspecified");
      }
      if (entry.contains("torch")) {
        if (!entry.at("torch").is_boolean()) throw ProfileError(shape);
        camera.torch = entry.at("torch").get<bool>();
      }
      if (camera.source.empty()) throw ProfileError("a camera's \"source\" must not be empty");
      // A file or folder name is relative to the profile's folder; the other kinds name no file.
      bool special = camera.source.rfind("v4l2:", 0) == 0 || camera.source.rfind("builtin:", 0) == 0 ||
                     camera.source.rfind("qr:", 0) == 0;
      // With the folder "/home/p", "qr.png" becomes "/home/p/qr.png", while "qr:x" and
      // "/tmp/a.png" stay as they are. The check for an empty source must come first, because this
      // reads the first character.
      if (!special && camera.source[0] != '/' && !baseFolder.empty()) camera.source = baseFolder + "/" + camera.source;
      p.cameras.push_back(camera);
    }
  }
  if (json.contains("cameraAuthorization")) {
    const auto& a = json.at("cameraAuthorization");
    std::string value = a.is_string() ? a.get<std::string>() : "";
    if (value != "not-determined" && value != "authorized" && value != "denied" && value != "restricted")
      throw ProfileError(
          "\"cameraAuthorization\" must be \"not-determined\", \"authorized\", \"denied\" or \"restricted\"");
    p.cameraAuthorization = value;
  }
  if (json.contains("cameraFrameRate")) {
    const auto& r = json.at("cameraFrameRate");
    // Fractions are accepted: 0.5 is one picture every two seconds.
    if (!r.is_number() || r.get<double>() <= 0 || r.get<double>() > 1000)
      throw ProfileError("\"cameraFrameRate\" must be a number of pictures per second above 0 and at most 1000");
    p.cameraFrameRate = r.get<double>();
  }
}

}  // namespace platform::device
