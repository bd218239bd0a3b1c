#include "platform/foundation/ManagedConfiguration.h"

#include <glib.h>

#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/UserDefaults.h"

namespace platform::foundation {

namespace {

// An administrator's settings for one app take a few kilobytes.
constexpr size_t kMaximumManagedConfigurationBytes = 1024 * 1024;

// Whether the app id names a file of its own in a folder.
bool isFileName(const std::string& appId) {
  return !appId.empty() && appId[0] != '.' && appId.find('/') == std::string::npos;
}

}  // namespace

std::vector<std::string> managedConfigurationDirectories() {
  std::vector<std::string> directories{ManagedConfigurationDirectory};
  const char* dir = std::getenv(ManagedConfigurationDirectoryVariable);
  if (dir && *dir && directories.front() != dir) directories.emplace_back(dir);
  return directories;
}

nlohmann::json readManagedConfiguration(const std::string& directory, const std::string& appId) {
  // The id comes from the app package; it must not lead the read out of the folder.
  if (!isFileName(appId)) {
    Log("WARNING: managed configuration: the app id '%s' is no file name; none is read", appId.c_str());
    return nullptr;
  }
  std::string path = directory + "/" + appId + ".json";
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return nullptr;

  std::string reason;
  auto contents = readRegularFile(path, kMaximumManagedConfigurationBytes, &reason);
  if (!contents) {
    Log("WARNING: managed configuration %s %s; it is ignored", path.c_str(), reason.c_str());
    return nullptr;
  }
  auto parsed = JSONSerialization::readJSON(*contents);
  if (!parsed || !parsed->is_object()) {
    Log("WARNING: managed configuration %s does not hold a JSON object; it is ignored", path.c_str());
    return nullptr;
  }
  return *parsed;
}

nlohmann::json readManagedConfiguration(const std::vector<std::string>& directories, const std::string& appId) {
  for (const auto& directory : directories) {
    if (isFileName(appId) && !g_file_test((directory + "/" + appId + ".json").c_str(), G_FILE_TEST_EXISTS)) continue;
    return readManagedConfiguration(directory, appId);
  }
  return nullptr;
}

void installManagedConfiguration(const nlohmann::json& deviceConfiguration) {
  // The administrator's file comes first: the device's settings never lift its policy.
  auto configuration =
      readManagedConfiguration(managedConfigurationDirectories(), Bundle::mainBundle().bundleIdentifier());
  if (configuration.is_null()) configuration = deviceConfiguration;
  UserDefaults::standardUserDefaults().setManagedConfiguration(configuration);
}

}  // namespace platform::foundation
