// The managed application configuration: settings that an administrator installs for one
// application, as a JSON object in the root-owned file /etc/vindara/managed/<app id>.json
// (the simulated device may carry one too). The standard user defaults answer it under
// UserDefaultsManagedConfigurationKey.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform::foundation {

inline constexpr const char* ManagedConfigurationDirectory = "/etc/vindara/managed";
// Names another folder in place of ManagedConfigurationDirectory (tests use their own).
inline constexpr const char* ManagedConfigurationDirectoryVariable = "VINDARA_MANAGED_CONFIG_DIR";

// The folder the administrator's files are read from.
std::string managedConfigurationDirectory();

// Reads <directory>/<appId>.json. A missing file gives null. A file that cannot be read, does
// not hold a JSON object, or an app id that is no plain file name, gives null with one warning
// line.
nlohmann::json readManagedConfiguration(const std::string& directory, const std::string& appId);

// Gives the standard user defaults the main bundle's managed configuration: the administrator's
// file when there is one, else `deviceConfiguration` (the simulated device's object, or null).
void installManagedConfiguration(const nlohmann::json& deviceConfiguration);

}  // namespace platform::foundation
