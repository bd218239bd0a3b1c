// config.json of an app package: read as the program reads it at start-up, then its preferences
// as the shell looks them up. Bad input may only end in ConfigError, on one line naming the file.
#include "fuzz/FuzzSupport.h"
#include "platform/shell/ShellConfig.h"
#include "platform/shell/ShellSettings.h"

using platform::shell::ConfigError;
using platform::shell::ShellConfig;
using platform::shell::ShellSettings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::scratchFolder() + "/config.json";
  fuzzsupport::writeFile(path, fuzzsupport::asText(data, size));
  try {
    ShellConfig config = ShellConfig::fromFile(path);
    ShellSettings settings(config.preferences);
    for (const auto& [name, value] : config.preferences.items()) {
      fuzzsupport::check(!settings.settingForKey(name).is_null(), "preference \"" + name + "\" cannot be looked up");
      settings.boolSettingForKey(name, false);
      settings.doubleSettingForKey(name, 0);
      settings.stringSettingForKey(name);
    }
    for (const char* name : {"ErrorUrl", "DisallowOverscroll", "UserAgentOverride", "UserAgentSuffix",
                             "GatewayMaxResponseBytes", "GatewayReachabilityHost"}) {
      settings.boolSettingForKey(name, true);
      settings.doubleSettingForKey(name, 1);
      settings.stringSettingForKey(name);
    }
  } catch (const ConfigError& e) {
    std::string message = e.what();
    fuzzsupport::check(message.find(path) != std::string::npos, "the error does not name the file: " + message);
    fuzzsupport::check(fuzzsupport::isOneLine(message), "the error is not one line: " + message);
  } catch (const std::exception& e) {
    fuzzsupport::fail(std::string("an error that is not ConfigError: ") + e.what());
  }
  return 0;
}
