// What the simulated biometric sensor keeps across launches, as a device keeps it: the identity of
// the enrolled set, whether the sensor is locked out, and the non-matches in a row. It lives per
// user, outside the process, in `$XDG_STATE_HOME/vindara/biometry.json` (owner-only, written whole
// or not at all); every program of the user sees the one sensor. A user without that file has the
// device profile's sensor: its `enrolled` and `lockedOut` become the state that the file then keeps.
//
// A state file that cannot be read, or that holds anything but such a state, unlocks nothing: the
// sensor answers as unavailable (one log line) until the file is removed, which resets the sensor to
// the device profile's.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::auth {

struct SensorState {
  // The enrolled set's identity: random, new with every enrollment. Empty: nothing is enrolled.
  std::string enrolledSet;
  bool lockedOut = false;
  int failedMatches = 0;
};

// The file of the state: `$XDG_STATE_HOME/vindara/biometry.json` (`~/.local/state` without it).
std::string sensorStatePath();

// The sensor's state now, read from its file; none when the file is damaged or cannot be made.
// Any thread.
std::optional<SensorState> readSensorState();

// Changes the state and writes it; the empty text, or why not (a damaged file is left as it is).
// Any thread.
std::string changeSensorState(const std::function<void(SensorState&)>& change);

// A fresh random identity for a newly enrolled set.
std::string newEnrolledSetIdentity();

}  // namespace platform::auth
