// The control channel's `biometry` commands: answers to the prompt on screen and changes of the
// simulated sensor.
#include <functional>
#include <vector>

#include "platform/auth/BiometricSensor.h"
#include "platform/auth/SensorState.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"

namespace platform::auth {
namespace {

constexpr const char* kUsage =
    "usage: biometry match|nomatch|cancel|fallback|passcode, biometry type none|finger|face, "
    "biometry enrolled yes|no, biometry enroll, biometry lockout on|off, biometry passcode-set yes|no";

std::optional<bool> yesNo(const std::string& word, const char* yes, const char* no) {
  if (word == yes) return true;
  if (word == no) return false;
  return std::nullopt;
}

// A change of the device's sensor hardware or settings (for this run of the program).
template <typename Edit>
std::string change(Edit&& edit) {
  device::Device::current().update([&](device::DeviceProfile& p) { edit(p.biometry); });
  sensorDidChange();
  return "";
}

// A change of what the sensor keeps across launches.
std::string changeState(const std::function<void(SensorState&)>& edit) {
  std::string refusal = changeSensorState(edit);
  if (refusal.empty()) sensorDidChange();
  return refusal;
}

}  // namespace

std::string handleBiometryCommand(const std::vector<std::string>& w) {
  VDR_ASSERT_MAIN_THREAD();
  if (w.empty()) return kUsage;
  const std::string& what = w[0];

  if (w.size() == 1) {
    static const std::pair<const char*, SensorAnswer> answers[] = {{"match", SensorAnswer::Match},
                                                                   {"nomatch", SensorAnswer::NoMatch},
                                                                   {"cancel", SensorAnswer::Cancel},
                                                                   {"fallback", SensorAnswer::Fallback},
                                                                   {"passcode", SensorAnswer::Passcode}};
    for (const auto& [name, answer] : answers) {
      if (what != name) continue;
      return answerPrompt(answer);
    }
    if (what == "enroll") {
      // A new enrolled set: items bound to the old one are never released again.
      return changeState([](SensorState& s) { s.enrolledSet = newEnrolledSetIdentity(); });
    }
  }
  if (w.size() == 2) {
    const std::string& value = w[1];
    if (what == "type") {
      if (value != "none" && value != "finger" && value != "face") return "type must be none, finger or face";
      return change([&](device::Biometry& b) { b.type = value; });
    }
    if (what == "enrolled") {
      auto v = yesNo(value, "yes", "no");
      if (!v) return "enrolled must be yes or no";
      // Enrolling again after none was enrolled is a new set too.
      return changeState([&](SensorState& s) {
        if (!*v) {
          s.enrolledSet.clear();
        } else if (s.enrolledSet.empty()) {
          s.enrolledSet = newEnrolledSetIdentity();
        }
      });
    }
    if (what == "passcode-set") {
      auto v = yesNo(value, "yes", "no");
      if (!v) return "passcode-set must be yes or no";
      return change([&](device::Biometry& b) { b.passcodeSet = *v; });
    }
    if (what == "lockout") {
      auto v = yesNo(value, "on", "off");
      if (!v) return "lockout must be on or off";
      return changeState([&](SensorState& s) {
        s.lockedOut = *v;
        s.failedMatches = 0;
      });
    }
  }
  return kUsage;
}

}  // namespace platform::auth
