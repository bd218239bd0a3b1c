/*
 * Keeps the sensor's state in one small JSON file and treats that file as the only truth: nothing
 * is cached, so each read or change loads it again. Both public operations take the same mutex and
 * then go through load, which parses the file strictly or, when there is none, creates it from the
 * device profile. A change is a load, the caller's edit and an atomic rewrite, so a file that does
 * not load is never overwritten.
 */
#include "platform/auth/SensorState.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "platform/glib/GRef.h"

namespace platform::auth {
namespace {

using nlohmann::json;

// A state file is a few dozen bytes; anything much larger is not one.
constexpr size_t kMaximumStateBytes = 4096;
constexpr size_t kMaximumSetIdentity = 128;
constexpr int kMaximumFailedMatches = 1000;

// Changes are read, changed and written whole under this lock (within the process).
std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}

// Whether the damage of the state file has been logged since it last read well: one line for it.
std::atomic<bool> damageLogged{false};

void reportDamage(const std::string& path, const std::string& reason) {
  // exchange returns the earlier value, so the first report of a run of failures is logged and the
  // rest are dropped until load succeeds and clears the flag.
  if (damageLogged.exchange(true)) return;
  foundation::Log("Biometric sensor: the state file %s %s; biometry stays unavailable until it is removed",
                  path.c_str(), reason.c_str());
}

std::optional<SensorState> fromJson(const json& j) {
  // Exactly three members, together with the three lookups below, means that an unknown extra key
  // is refused as well as a missing one.
  if (!j.is_object() || j.size() != 3) return std::nullopt;
  auto set = j.find("enrolledSet");
  auto locked = j.find("lockedOut");
  auto failed = j.find("failedMatches");
  if (set == j.end() || locked == j.end() || failed == j.end()) return std::nullopt;
  SensorState state;
  if (set->is_string()) {
    state.enrolledSet = set->get<std::string>();
    // Nothing enrolled has a single form in the file, null; an empty string is refused.
    if (state.enrolledSet.empty() || state.enrolledSet.size() > kMaximumSetIdentity) return std::nullopt;
  } else if (!set->is_null()) {
    return std::nullopt;
  }
  if (!locked->is_boolean() || !failed->is_number_integer()) return std::nullopt;
  state.lockedOut = locked->get<bool>();
  // The range is checked on the wide value: 4294967297 narrowed to int first could pass as 1.
  long long count = failed->get<long long>();
  if (count < 0 || count > kMaximumFailedMatches) return std::nullopt;
  state.failedMatches = static_cast<int>(count);
  return state;
}

std::string toJson(const SensorState& state) {
  // The empty identity must be written as null, since fromJson would refuse "" at the next load.
  json j = {{"enrolledSet", state.enrolledSet.empty() ? json(nullptr) : json(state.enrolledSet)},
            {"lockedOut", state.lockedOut},
            {"failedMatches", state.failedMatches}};
  return j.dump(2) + "\n";
}

bool write(const std::string& path, const SensorState& state, std::string* error) {
  std::string folder = path.substr(0, path.rfind('/'));
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    *error = "cannot make its folder: " + std::string(g_strerror(errno));
    return false;
  }
  return foundation::writeFileAtomically(path, toJson(state), error);
}

// The state from the file; a device without one gets the device profile's sensor, written down
// at once so that the identity of its enrolled set stays the same from then on. Under the lock.
std::optional<SensorState> load(const std::string& path) {
  struct stat info;
  // Only ENOENT counts as a sensor without a file. lstat does not follow links, so a dangling link
  // is not taken for a missing file and replaced.
  if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    auto profile = device::Device::current().profile().biometry;
    SensorState state;
    if (profile.enrolled) state.enrolledSet = newEnrolledSetIdentity();
    state.lockedOut = profile.lockedOut;
    std::string error;
    if (!write(path, state, &error)) {
      reportDamage(path, "cannot be written: " + error);
      return std::nullopt;
    }
    damageLogged = false;
    return state;
  }
  std::string error;
  auto text = foundation::readRegularFile(path, kMaximumStateBytes, &error);
  if (!text) {
    reportDamage(path, error);
    return std::nullopt;
  }
  auto value = foundation::JSONSerialization::readJSON(*text);
  auto state = value ? fromJson(*value) : std::nullopt;
  if (!state) {
    reportDamage(path, "is damaged");
    return std::nullopt;
  }
  damageLogged = false;
  return state;
}

}  // namespace

std::string sensorStatePath() {
  std::string folder;
  // A relative XDG_STATE_HOME is ignored, so the file's place does not depend on the working
  // directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    folder = state;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home && *home ? home : g_get_home_dir()) + "/.local/state";
  }
  return folder + "/vindara/biometry.json";
}

std::optional<SensorState> readSensorState() {
  std::lock_guard<std::mutex> lock(stateMutex());
  return load(sensorStatePath());
}

std::string changeSensorState(const std::function<void(SensorState&)>& change) {
  std::lock_guard<std::mutex> lock(stateMutex());
  std::string path = sensorStatePath();
  auto state = load(path);
  if (!state) return "the sensor's state file " + path + " is damaged: remove it to reset the sensor";
  // Runs with the lock held, so the callback must not call readSensorState or changeSensorState:
  // the mutex is not recursive. It must also keep failedMatches within 0 to 1000 and the identity
  // within 128 bytes, or the next load refuses the file.
  change(*state);
  std::string error;
  if (!write(path, *state, &error)) {
    foundation::Log("Biometric sensor: cannot write %s: %s", path.c_str(), error.c_str());
    return "the sensor's state cannot be written: " + error;
  }
  return "";
}

std::string newEnrolledSetIdentity() {
  glib::GCharPtr uuid(g_uuid_string_random());
  return uuid.get();
}

}  // namespace platform::auth
