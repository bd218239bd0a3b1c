// The managed application configuration: settings that an administrator installs for one
// application, as a JSON object in the root-owned file /etc/vindara/managed/<app id>.json
// (the simulated device may carry one too). The standard user defaults answer it under
// UserDefaultsManagedConfigurationKey.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::foundation {

inline constexpr const char* ManagedConfigurationDirectory = "/etc/vindara/managed";
// Names a further folder (tests use their own). It only adds: its file for an app counts only when
// the system folder has none for that app, so that it can never lift an administrator's policy.
inline constexpr const char* ManagedConfigurationDirectoryVariable = "VINDARA_MANAGED_CONFIG_DIR";

// The folders the administrator's files are read from, the one that wins first:
// ManagedConfigurationDirectory, then the variable's folder when it is set.
std::vector<std::string> managedConfigurationDirectories();

// Reads <directory>/<appId>.json. A missing file gives null. A file that cannot be read, does
// not hold a JSON object, or an app id that is no plain file name, gives null with one warning
// line.
nlohmann::json readManagedConfiguration(const std::string& directory, const std::string& appId);
// The configuration from the first of `directories` that has a file for the app: a later folder
// is not read when an earlier one has a file, even one that is ignored for being malformed.
nlohmann::json readManagedConfiguration(const std::vector<std::string>& directories, const std::string& appId);

// Gives the standard user defaults the main bundle's managed configuration: the administrator's
// file when there is one, else `deviceConfiguration` (the simulated device's object, or null).
void installManagedConfiguration(const nlohmann::json& deviceConfiguration);

}  // namespace platform::foundation
