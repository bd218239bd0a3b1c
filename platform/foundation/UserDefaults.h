// User defaults: a persistent application domain (a JSON file in the user's config folder)
// over an in-memory registration domain, with the managed application configuration under
// its own key ahead of both.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace platform::foundation {

// The key under which the managed application configuration is read.
inline constexpr const char* UserDefaultsManagedConfigurationKey = "com.apple.configuration.managed";

class UserDefaults {
 public:
  // The defaults of the running application, stored in
  // $XDG_CONFIG_HOME/vindara/<bundle identifier>/defaults.json.
  static UserDefaults& standardUserDefaults();

  // Points the store at a file and reads it (a missing or unreadable file is an empty store).
  void setStorePath(const std::string& path);
  const std::string& storePath() const { return path_; }

  // The application value, else the registered one, else null.
  nlohmann::json objectForKey(const std::string& key) const;
  // Text values as they are, numbers as their text; anything else counts as missing.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // Objects only; anything else counts as missing.
  std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;
  void setObject(const nlohmann::json& value, const std::string& key);
  void removeObjectForKey(const std::string& key);
  // Adds the entries of `defaults` (an object) to the registration domain, replacing earlier ones.
  void registerDefaults(const nlohmann::json& defaults);
  // Writes the application domain out at once. Returns false when it could not be written.
  bool synchronize();

  // The managed application configuration (an object, or null for none) that the key
  // UserDefaultsManagedConfigurationKey answers. Read-only to the application.
  void setManagedConfiguration(nlohmann::json configuration);

 private:
  mutable std::mutex mutex_;
  std::string path_;
  nlohmann::json persistent_ = nlohmann::json::object();
  nlohmann::json registered_ = nlohmann::json::object();
  nlohmann::json managed_;
};

// Per-application folders: $XDG_CONFIG_HOME/vindara/<id> and $XDG_DATA_HOME/vindara/<id>.
std::string applicationConfigDirectory();
std::string applicationDataDirectory();

}  // namespace platform::foundation
