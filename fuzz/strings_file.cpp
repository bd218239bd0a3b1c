// A strings file of an app package (strings/<locale>.json): loaded with the package, then looked
// up for the device's locale. Bad input may only end in BundleError, on one line naming the file.
#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"

using platform::foundation::Bundle;
using platform::foundation::BundleError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::string f = fuzzsupport::scratchFolder() + "/strings-package";
    std::filesystem::create_directories(f + "/strings");
    platform::device::Device::current().setLocaleIdentifier("de_DE");
    return f;
  }();
  static const std::string path = folder + "/strings/de.json";
  std::string_view text = fuzzsupport::asText(data, size);
  fuzzsupport::writeFile(path, text);
  try {
    auto bundle = Bundle::load(folder);
    // Keys the package may hold, and keys cut from the input itself.
    for (const std::string key : {"OK", "Cancel", "", "\xff"}) bundle->localizedStringForKey(key, "fallback");
    for (size_t at = 0; at < text.size(); at += 16) {
      std::string key(text.substr(at, 8));
      std::string found = bundle->localizedStringForKey(key);
      (void)found;
    }
  } catch (const BundleError& e) {
    std::string message = e.what();
    fuzzsupport::check(message.find("de.json") != std::string::npos, "the error does not name the file: " + message);
    fuzzsupport::check(fuzzsupport::isOneLine(message), "the error is not one line: " + message);
  } catch (const std::exception& e) {
    fuzzsupport::fail(std::string("an error that is not BundleError: ") + e.what());
  }
  return 0;
}
