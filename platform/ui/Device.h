// The device's identity and its main screen, as the simulated device profile gives them.
#pragma once

#include <string>

#include "platform/ui/Geometry.h"

namespace platform::ui {

class Device {
 public:
  static Device& currentDevice();
  std::string model() const;
  std::string name() const;
  std::string systemName() const;
  std::string systemVersion() const;
  // Whether the system version is `major.minor` or later (the platform's availability check).
  bool isSystemVersionAtLeast(int major, int minor = 0) const;
};

struct Screen {
  static Rect mainScreenBounds();
};

}  // namespace platform::ui
