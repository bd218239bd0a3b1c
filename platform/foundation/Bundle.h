// The application package: a folder with config.json, the optional Info.json (information keys)
// and strings/<locale>.json (localised strings), and the web content in www/.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform::foundation {

struct BundleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Bundle {
 public:
  // Reads Info.json and every strings file of the package; throws BundleError naming the file.
  static std::shared_ptr<Bundle> load(const std::string& folder);
  static void setMainBundle(std::shared_ptr<Bundle> bundle);
  static Bundle& mainBundle();

  const std::string& bundlePath() const { return path_; }
  // The web content folder (www/).
  std::string resourcePath() const { return path_ + "/www"; }
  // An identifier for this application's stored data: CFBundleIdentifier, else the folder name.
  std::string bundleIdentifier() const;

  // Information value, or null when absent.
  nlohmann::json objectForInfoDictionaryKey(const std::string& key) const;
  std::optional<std::string> stringForInfoDictionaryKey(const std::string& key) const;

  // The translation of `key` for the device's current locale ("de_DE" tries de_DE.json, then
  // de.json); without one, `value` when it is not empty, else the key itself.
  std::string localizedStringForKey(const std::string& key, const std::string& value = "") const;

 private:
  std::string path_;
  nlohmann::json info_ = nlohmann::json::object();
  std::map<std::string, std::map<std::string, std::string>> strings_;  // locale -> key -> text
};

}  // namespace platform::foundation
