// Info.json of an app package: loaded with the package, then its values read as the program
// reads them. Bad input may only end in BundleError, on one line naming the file.
#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Bundle.h"

using platform::foundation::Bundle;
using platform::foundation::BundleError;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    std::string f = fuzzsupport::scratchFolder() + "/info-package";
    std::filesystem::create_directories(f);
    return f;
  }();
  static const std::string path = folder + "/Info.json";
  fuzzsupport::writeFile(path, fuzzsupport::asText(data, size));
  try {
    auto bundle = Bundle::load(folder);
    for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleVersion", "CFBundleShortVersionString",
                            "CFBundleIdentifier"}) {
      bundle->objectForInfoDictionaryKey(key);
      bundle->stringForInfoDictionaryKey(key);
    }
    fuzzsupport::check(!bundle->bundleIdentifier().empty(), "empty bundle identifier");
  } catch (const BundleError& e) {
    std::string message = e.what();
    fuzzsupport::check(message.find("Info.json") != std::string::npos, "the error does not name the file: " + message);
    fuzzsupport::check(fuzzsupport::isOneLine(message), "the error is not one line: " + message);
  } catch (const std::exception& e) {
    fuzzsupport::fail(std::string("an error that is not BundleError: ") + e.what());
  }
  return 0;
}
