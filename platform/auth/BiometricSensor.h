// The simulated biometric sensor as a person or the control channel answers it: the prompt on
// screen takes a match, a non-match, Cancel, the fallback button or an entered passcode.
#pragma once

#include <string>
#include <vector>

namespace platform::auth {

enum class SensorAnswer { Match, NoMatch, Cancel, Fallback, Passcode };

// Answers the newest prompt on screen. Returns the empty text, or why the answer does not apply
// ("no authentication prompt is shown", ...). Main thread.
std::string answerPrompt(SensorAnswer answer);
bool isPromptShown();

// Runs a `biometry ...` command of the control channel (the words after "biometry"): the empty
// text when it was done, else why not. Main thread.
std::string handleBiometryCommand(const std::vector<std::string>& words);

// The sensor has changed: every prompt on screen takes it as it is now. Main thread.
void sensorDidChange();

}  // namespace platform::auth
