/*
 * Answers default values from three in-memory JSON layers: the managed configuration under its one
 * key, then the stored values, then the registered ones. One mutex guards the layers during
 * lookups and changes. Setters change memory only; synchronize() is what writes the stored layer
 * to its file, and registered and managed values are not written with it.
 */
#include "platform/foundation/UserDefaults.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/glib/GRef.h"
#include "platform/jsonreader/JSONReader.h"

namespace platform::foundation {

std::string applicationConfigDirectory() {
  return std::string(g_get_user_config_dir()) + "/vindara/" + Bundle::mainBundle().bundleIdentifier();
}

std::string applicationDataDirectory() {
  return std::string(g_get_user_data_dir()) + "/vindara/" + Bundle::mainBundle().bundleIdentifier();
}

UserDefaults& UserDefaults::standardUserDefaults() {
  // Allocated once and not deleted, so the reference stays valid even while static objects are
  // destroyed at exit.
  static UserDefaults* defaults = [] {
    auto* d = new UserDefaults();
    d->setStorePath(applicationConfigDirectory() + "/defaults.json");
    return d;
  }();
  return *defaults;
}

void UserDefaults::setStorePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = path;
  // Emptied before reading, so a failed read cannot leave values of the previous path behind.
  persistent_ = nlohmann::json::object();
  nlohmann::json parsed;
  try {
    parsed = jsonreader::readJSONFile(path);
  } catch (const jsonreader::FileError&) {
    return;  // none stored yet
  } catch (const jsonreader::ReadError&) {
    // Null is not an object, so malformed text takes the same logged path below as a file holding,
    // say, an array.
    parsed = nullptr;
  }
  if (parsed.is_object()) {
    persistent_ = std::move(parsed);
  } else {
    Log("User defaults at %s are not a JSON object; starting empty", path.c_str());
  }
}

nlohmann::json UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty managed object still wins here; only null lets the lookup go on to the stored and
  // registered values.
  if (key == UserDefaultsManagedConfigurationKey && !managed_.is_null()) return managed_;
  if (auto it = persistent_.find(key); it != persistent_.end()) return *it;
  if (auto it = registered_.find(key); it != registered_.end()) return *it;
  return nullptr;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (value.is_string()) return value.get<std::string>();
  // The number's JSON text: 5 gives "5" and 1.5 gives "1.5".
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

std::optional<nlohmann::json> UserDefaults::dictionaryForKey(const std::string& key) const {
  auto value = objectForKey(key);
  if (value.is_object()) return value;
  return std::nullopt;
}

void UserDefaults::setManagedConfiguration(nlohmann::json configuration) {
  std::lock_guard<std::mutex> lock(mutex_);
  managed_ = configuration.is_object() ? std::move(configuration) : nlohmann::json();
}

void UserDefaults::setObject(const nlohmann::json& value, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing instead of storing null lets a registered value for the key show through again.
  if (value.is_null()) {
    persistent_.erase(key);
  } else {
    persistent_[key] = value;
  }
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObject(nullptr, key); }

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
  if (!defaults.is_object()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, value] : defaults.items()) registered_[key] = value;
}

bool UserDefaults::synchronize() {
  std::string text;
  std::string path;
  {
    // The text and path are copied under the lock, and the disk work happens after it is released,
    // so lookups do not wait for the file.
    std::lock_guard<std::mutex> lock(mutex_);
    // Invalid UTF-8 is written as the replacement character; the default handler would throw.
    text = persistent_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    path = path_;
  }
  if (path.empty()) return false;
  g_mkdir_with_parents(std::filesystem::path(path).parent_path().c_str(), 0700);
  std::string error;
  if (!writeFileAtomically(path, text, &error)) {
    Log("Cannot write user defaults to %s: %s", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

}  // namespace platform::foundation
