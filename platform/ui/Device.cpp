/*
 * Answers questions about the device and its screen from the current device profile, which is
 * asked again on each call.
 */
#include "platform/ui/Device.h"

#include <cstdlib>

#include "platform/device/DeviceProfile.h"

namespace platform::ui {

Device& Device::currentDevice() {
  static Device d;
  return d;
}

std::string Device::model() const { return device::Device::current().profile().model; }
std::string Device::name() const { return device::Device::current().profile().name; }
std::string Device::systemName() const { return device::Device::current().profile().systemName; }
std::string Device::systemVersion() const { return device::Device::current().profile().systemVersion; }

bool Device::isSystemVersionAtLeast(int major, int minor) const {
  // "11.3.1": whole numbers separated by dots; a missing part counts as 0.
  std::string version = systemVersion();
  int parts[2] = {0, 0};
  size_t at = 0;
  // Reads at most two parts: "11.3.1" gives {11, 3} and "12" gives {12, 0}.
  for (int i = 0; i < 2 && at < version.size(); ++i) {
    size_t dot = version.find('.', at);
    parts[i] = std::atoi(version.substr(at, dot == std::string::npos ? std::string::npos : dot - at).c_str());
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  // Compares numbers, not text, so 11.10 is later than 11.9. The minor part counts only when the
  // majors are equal: 12.0 passes a check for 11.3.
  return parts[0] != major ? parts[0] > major : parts[1] >= minor;
}

Rect Screen::mainScreenBounds() {
  auto p = device::Device::current().profile();
  return Rect{0, 0, double(p.screenWidth), double(p.screenHeight)};
}

}  // namespace platform::ui
