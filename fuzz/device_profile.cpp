// The simulated device's profile (--device FILE). Bad input may only end in an exception whose
// text fits on the one line that the program prints after the file's name.
#include "fuzz/FuzzSupport.h"
#include "platform/device/DeviceProfile.h"

using platform::device::DeviceProfile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::scratchFolder() + "/device.json";
  fuzzsupport::writeFile(path, fuzzsupport::asText(data, size));
  try {
    DeviceProfile profile = DeviceProfile::fromFile(path);
    fuzzsupport::check(profile.screenWidth > 0 && profile.screenHeight > 0, "a screen without size");
    fuzzsupport::check(!profile.locale.empty(), "a profile without locale");
  } catch (const std::exception& e) {
    fuzzsupport::check(fuzzsupport::isOneLine(e.what()), std::string("the error is not one line: ") + e.what());
  }
  return 0;
}
