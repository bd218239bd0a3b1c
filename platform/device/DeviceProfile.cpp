/*
 * Builds the description of the simulated device and holds the current one for the whole process.
 * fromFile parses the JSON and hands it to fromJson, which starts from builtIn and overwrites just
 * the keys present, so a short profile is enough; a value of the wrong kind throws ProfileError.
 * The result takes effect once it is given to Device::setProfile. Device keeps it behind a mutex
 * and hands out copies, so what a reader holds does not change under it.
 */
#include "platform/device/DeviceProfile.h"

#include <cstdlib>

#include "platform/jsonreader/JSONReader.h"

namespace platform::device {
namespace {

// Takes the first variable that is set and not empty, in the order in which POSIX ranks them, so
// LC_ALL wins over LANG.
std::string localeFromEnv() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

// Leaves out untouched when the key is missing. An int must be a JSON whole number from 1 to
// 100000, so 390.5 and 0 are refused; the range is checked as long long, before the value is
// narrowed to int.
template <typename T>
void read(const nlohmann::json& obj, const char* key, T& out, const char* what) {
  if (!obj.contains(key)) return;
  const auto& v = obj.at(key);
  bool ok = false;
  if constexpr (std::is_same_v<T, int>) {
    ok = v.is_number_integer() && v.get<long long>() > 0 && v.get<long long>() <= 100000;
  } else {
    ok = v.is_string();
  }
  if (!ok) throw ProfileError(std::string("\"") + key + "\" must be " + what);
  out = v.get<T>();
}

void readBiometry(const nlohmann::json& b, Biometry& out) {
  if (!b.is_object())
    throw ProfileError(
        "\"biometry\" must be an object with \"type\", \"enrolled\", \"passcodeSet\", \"lockedOut\" and "
        "\"passcode\"");
  if (b.contains("type")) {
    const auto& t = b.at("type");
    if (!t.is_string() || (t != "none" && t != "finger" && t != "face"))
      throw ProfileError("\"biometry\".\"type\" must be \"none\", \"finger\" or \"face\"");
    out.type = t.get<std::string>();
  }
  for (auto [key, field] : {std::pair<const char*, bool*>{"enrolled", &out.enrolled},
                            {"passcodeSet", &out.passcodeSet},
                            {"lockedOut", &out.lockedOut}}) {
    if (!b.contains(key)) continue;
    if (!b.at(key).is_boolean()) throw ProfileError(std::string("\"biometry\".\"") + key + "\" must be true or false");
    *field = b.at(key).get<bool>();
  }
  if (b.contains("passcode")) {
    const auto& p = b.at("passcode");
    // The type is checked first, because get_ref throws a JSON library error, not ProfileError, on
    // anything but text.
    if (!p.is_string() || p.get_ref<const std::string&>().empty() || p.get_ref<const std::string&>().size() > 64)
      throw ProfileError("\"biometry\".\"passcode\" must be text of 1 to 64 bytes");
    out.passcode = p.get<std::string>();
  }
}

}  // namespace

std::string userLocaleIdentifier() {
  std::string raw = localeFromEnv();
  // The suffix goes before the comparison, so "C.UTF-8" becomes "C" and then "en_US";
  // "sr_RS@latin" becomes "sr_RS".
  auto cut = raw.find_first_of(".@");
  if (cut != std::string::npos) raw = raw.substr(0, cut);
  if (raw.empty() || raw == "C" || raw == "POSIX") return "en_US";
  return raw;
}

DeviceProfile DeviceProfile::builtIn() {
  DeviceProfile p;
  p.locale = userLocaleIdentifier();
  return p;
}

DeviceProfile DeviceProfile::fromJson(const nlohmann::json& json, const std::string& baseFolder) {
  if (!json.is_object()) throw ProfileError("the profile must be a JSON object");
  DeviceProfile p = builtIn();
  if (json.contains("screen")) {
    const auto& screen = json.at("screen");
    if (!screen.is_object()) throw ProfileError("\"screen\" must be an object with \"width\" and \"height\"");
    read(screen, "width", p.screenWidth, "a positive whole number");
    read(screen, "height", p.screenHeight, "a positive whole number");
  }
  read(json, "model", p.model, "text");
  read(json, "name", p.name, "text");
  read(json, "systemName", p.systemName, "text");
  read(json, "systemVersion", p.systemVersion, "text");
  read(json, "locale", p.locale, "text");
  readCameraKeys(json, baseFolder, p);
  // A profile may give an empty locale to mean the user's own.
  if (p.locale.empty()) p.locale = userLocaleIdentifier();
  if (json.contains("radioTechnology")) {
    const auto& r = json.at("radioTechnology");
    if (r.is_null()) {
      // null is a device without a radio technology, unlike a missing key, which keeps the
      // built-in one.
      p.radioTechnology.reset();
    } else if (r.is_string()) {
      p.radioTechnology = r.get<std::string>();
    } else {
      throw ProfileError("\"radioTechnology\" must be text or null");
    }
  }
  if (json.contains("biometry")) readBiometry(json.at("biometry"), p.biometry);
  if (json.contains("managedConfiguration")) {
    const auto& m = json.at("managedConfiguration");
    if (!m.is_object() && !m.is_null()) throw ProfileError("\"managedConfiguration\" must be an object or null");
    p.managedConfiguration = m;
  }
  return p;
}

DeviceProfile DeviceProfile::fromFile(const std::string& path) {
  nlohmann::json json;
  try {
    json = jsonreader::readJSONFile(path);
  } catch (const jsonreader::FileError&) {
    throw ProfileError("cannot be read");
  } catch (const jsonreader::ReadError& e) {  // a syntax error, a number out of range, nesting too deep
    throw ProfileError(std::string("is not valid JSON: ") + e.what());
  }
  size_t slash = path.rfind('/');
  // The folder of the profile: "phone.json" gives ".", "/phone.json" gives "/" and
  // "/etc/sim/phone.json" gives "/etc/sim".
  return fromJson(json, slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

// Made on the first call, which also reads the user's locale from the environment; C++ lets just
// one thread make it.
Device& Device::current() {
  static Device device;
  return device;
}

// Replaces the whole profile, so a locale or radio technology set at run time is lost.
void Device::setProfile(const DeviceProfile& profile) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_ = profile;
}

DeviceProfile Device::profile() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_;
}

std::optional<std::string> Device::radioTechnology() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.radioTechnology;
}

void Device::setRadioTechnology(std::optional<std::string> technology) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.radioTechnology = std::move(technology);
}

std::string Device::localeIdentifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return profile_.locale;
}

void Device::setLocaleIdentifier(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  profile_.locale = identifier;
}

}  // namespace platform::device
