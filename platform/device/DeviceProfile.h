// The simulated device: what the program would read from phone hardware. Loaded from a JSON
// profile (--device FILE) or built in; the control channel changes the mutable parts at run time.
// A leaf: it includes nothing of the project, and the roles that play hardware read it.
//
// A new key: a field of DeviceProfile with its built-in value, one read of it in fromJson (with the
// error text that names the key), a line in the README's list of keys; the roles read it through
// Device::current().profile() and the control channel changes it through Device::current().update().
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/device/CameraProfile.h"

namespace platform::device {

struct ProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The simulated biometric sensor: its kind ("none", "finger" or "face"), whether the device has a
// passcode and which one. `enrolled` and `lockedOut` are the sensor of a device that has no state
// of its own yet: the state it keeps across launches (the enrolled set, the lockout) lives outside
// the process (platform/auth/SensorState.h).
struct Biometry {
  std::string type = "finger";
  bool enrolled = true;
  bool passcodeSet = true;
  bool lockedOut = false;
  std::string passcode = "1234";
};

struct DeviceProfile {
  int screenWidth = 390;
  int screenHeight = 844;
  std::string model = "iPhone";
  std::string name = "Vindara Simulated Phone";
  std::string systemName = "iOS";
  std::string systemVersion = "17.0";
  std::string locale;  // "de_DE"; empty: the user's locale
  std::optional<std::string> radioTechnology = "CTRadioAccessTechnologyLTE";
  Biometry biometry;
  // A back camera with a torch and a front camera, both showing a test picture.
  std::vector<CameraProfile> cameras = {{"back", "builtin:back", true}, {"front", "builtin:front", false}};
  // The camera authorisation of an app that has no remembered answer: "not-determined",
  // "authorized", "denied" or "restricted".
  std::string cameraAuthorization = "not-determined";
  // Pictures per second of cameras whose source is an image or a folder of images.
  double cameraFrameRate = 30;
  // The managed application configuration installed on the device: an object, or null for none.
  nlohmann::json managedConfiguration;

  // The built-in profile, with the user's locale.
  static DeviceProfile builtIn();
  // Throws ProfileError with a message that names what is wrong.
  // Relative camera sources are taken relative to `baseFolder` (the profile's folder).
  static DeviceProfile fromJson(const nlohmann::json& json, const std::string& baseFolder = "");
  static DeviceProfile fromFile(const std::string& path);
};

// The user's locale from the environment ("de_DE.UTF-8" gives "de_DE"; C or POSIX "en_US").
std::string userLocaleIdentifier();

// The device the program runs on. Readable from any thread.
class Device {
 public:
  static Device& current();

  void setProfile(const DeviceProfile& profile);
  DeviceProfile profile() const;
  // Changes the profile under the device's lock.
  template <typename Change>
  void update(Change&& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(profile_);
  }

  std::optional<std::string> radioTechnology() const;
  void setRadioTechnology(std::optional<std::string> technology);
  std::string localeIdentifier() const;
  void setLocaleIdentifier(const std::string& identifier);

 private:
  mutable std::mutex mutex_;
  DeviceProfile profile_ = DeviceProfile::builtIn();
};

}  // namespace platform::device
