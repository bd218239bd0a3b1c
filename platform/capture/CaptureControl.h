// The camera commands of the control channel (their entries are in the runner's command table).
// Each takes the words after the command's name and answers the line to send back.
#pragma once

#include <string>
#include <vector>

namespace platform::capture {

// camera <back|front> show SOURCE | qr TEXT | lock <refuse|allow>
std::string cameraControlCommand(const std::vector<std::string>& arguments);
// camera-access <not-determined|authorized|denied|restricted>
std::string cameraAccessControlCommand(const std::vector<std::string>& arguments);
// cameras: [{"position", "source", "torch", "torchMode"}]
std::string camerasControlCommand(const std::vector<std::string>& arguments);

}  // namespace platform::capture
