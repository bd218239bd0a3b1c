/*
 * Loads an app package folder into memory and answers lookups from it: the entries of Info.json
 * and the texts of the tables in strings, one per language or locale. load reads these files at
 * once and throws BundleError on a malformed one, so later lookups touch no files. One bundle is
 * the process-wide main one, set with setMainBundle. The locale is asked of the device at each
 * text lookup, so a change shows in the next one.
 */
#include "platform/foundation/Bundle.h"

#include <filesystem>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/jsonreader/JSONReader.h"

namespace platform::foundation {
namespace {

std::shared_ptr<Bundle> gMain;

nlohmann::json readJsonFile(const std::filesystem::path& file) {
  try {
    return jsonreader::readJSONFile(file.string());
  } catch (const jsonreader::FileError&) {
    throw BundleError(file.string() + ": cannot be read");
  } catch (const jsonreader::ReadError& e) {
    throw BundleError(file.string() + ": not valid JSON (" + e.what() + ")");
  }
}

}  // namespace

std::shared_ptr<Bundle> Bundle::load(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw BundleError(folder + ": not an app package folder");
  auto bundle = std::make_shared<Bundle>();
  // The full path without a trailing slash or dot, so that bundleIdentifier can take the folder's
  // name from it.
  bundle->path_ = fs::canonical(folder, ec).string();

  fs::path info = fs::path(bundle->path_) / "Info.json";
  if (fs::exists(info, ec)) {
    bundle->info_ = readJsonFile(info);
    if (!bundle->info_.is_object()) throw BundleError(info.string() + ": must hold a JSON object");
  }

  fs::path strings = fs::path(bundle->path_) / "strings";
  if (fs::is_directory(strings, ec)) {
    for (const auto& entry : fs::directory_iterator(strings, ec)) {
      if (entry.path().extension() != ".json") continue;
      auto table = readJsonFile(entry.path());
      if (!table.is_object()) throw BundleError(entry.path().string() + ": must hold a JSON object of texts");
      // The file name without its ending names the table: de.json fills "de".
      auto& target = bundle->strings_[entry.path().stem().string()];
      for (auto& [key, value] : table.items()) {
        if (!value.is_string()) {
          throw BundleError(entry.path().string() + ": the value of " + quotedForMessage(key) + " is not text");
        }
        target[key] = value.get<std::string>();
      }
    }
  }
  return bundle;
}

void Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) { gMain = std::move(bundle); }

Bundle& Bundle::mainBundle() {
  // Without a main bundle an empty one is made, so that there is an object to return.
  if (!gMain) gMain = std::make_shared<Bundle>();
  return *gMain;
}

std::string Bundle::bundleIdentifier() const {
  auto id = stringForInfoDictionaryKey("CFBundleIdentifier");
  if (id && !id->empty()) return *id;
  std::string name = std::filesystem::path(path_).filename().string();
  return name.empty() ? "app" : name;
}

nlohmann::json Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  return it == info_.end() ? nlohmann::json() : *it;
}

std::optional<std::string> Bundle::stringForInfoDictionaryKey(const std::string& key) const {
  auto value = objectForInfoDictionaryKey(key);
  // A value that is not text counts as missing.
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

std::string Bundle::localizedStringForKey(const std::string& key, const std::string& value) const {
  std::string locale = device::Device::current().localeIdentifier();
  std::string language = locale.substr(0, locale.find('_'));
  // With "de_DE" the table "de_DE" is tried first and then "de", key by key, so a regional table
  // need hold only what differs. After both, the given value is used, or the key itself when that
  // is empty.
  for (const auto& name : {locale, language}) {
    auto table = strings_.find(name);
    if (table == strings_.end()) continue;
    auto it = table->second.find(key);
    if (it != table->second.end()) return it->second;
  }
  return value.empty() ? key : value;
}

}  // namespace platform::foundation
