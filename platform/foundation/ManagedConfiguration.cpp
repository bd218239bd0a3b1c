#include "platform/foundation/ManagedConfiguration.h"

#include <glib.h>

#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/glib/GRef.h"

namespace platform::foundation {

std::string managedConfigurationDirectory() {
  const char* dir = std::getenv(ManagedConfigurationDirectoryVariable);
  return dir && *dir ? dir : ManagedConfigurationDirectory;
}

nlohmann::json readManagedConfiguration(const std::string& directory, const std::string& appId) {
  // The id comes from the app package; it must not lead the read out of the folder.
  if (appId.empty() || appId[0] == '.' || appId.find('/') != std::string::npos) {
    Log("WARNING: managed configuration: the app id '%s' is no file name; none is read", appId.c_str());
    return nullptr;
  }
  std::string path = directory + "/" + appId + ".json";
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return nullptr;

  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  bool read = g_file_get_contents(path.c_str(), &contents, &length, &error);
  glib::GCharPtr ownedContents(contents);
  glib::GErrorPtr ownedError(error);
  if (!read) {
    Log("WARNING: managed configuration %s cannot be read (%s); it is ignored", path.c_str(), error->message);
    return nullptr;
  }
  auto parsed = nlohmann::json::parse(contents, contents + length, nullptr, false);
  if (!parsed.is_object()) {
    Log("WARNING: managed configuration %s does not hold a JSON object; it is ignored", path.c_str());
    return nullptr;
  }
  return parsed;
}

void installManagedConfiguration(const nlohmann::json& deviceConfiguration) {
  // The administrator's file comes first: the device's settings never lift its policy.
  auto configuration =
      readManagedConfiguration(managedConfigurationDirectory(), Bundle::mainBundle().bundleIdentifier());
  if (configuration.is_null()) configuration = deviceConfiguration;
  UserDefaults::standardUserDefaults().setManagedConfiguration(configuration);
}

}  // namespace platform::foundation
