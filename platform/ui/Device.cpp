#include "platform/ui/Device.h"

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

Rect Screen::mainScreenBounds() {
  auto p = device::Device::current().profile();
  return Rect{0, 0, double(p.screenWidth), double(p.screenHeight)};
}

}  // namespace platform::ui
