/*
 * Turns the words of a control command into calls on CaptureDevice and answers text that begins
 * with "ok" or "error". Arguments are checked before a camera is touched, and a reason given by
 * the camera is passed on behind "error". The functions keep no state of their own: what they
 * change lives in the cameras and the authorisation.
 */
#include "platform/capture/CaptureControl.h"

#include <nlohmann/json.hpp>

#include "platform/capture/CaptureDevice.h"

namespace platform::capture {
namespace {

const char* positionName(CaptureDevicePosition position) {
  switch (position) {
    case CaptureDevicePosition::Back:
      return "back";
    case CaptureDevicePosition::Front:
      return "front";
    default:
      return "unspecified";
  }
}

}  // namespace

std::string cameraControlCommand(const std::vector<std::string>& a) {
  if (a.size() != 3) return "error usage: camera <back|front> show SOURCE | qr TEXT | lock <refuse|allow>";
  CaptureDevicePosition position;
  if (a[0] == "back") {
    position = CaptureDevicePosition::Back;
  } else if (a[0] == "front") {
    position = CaptureDevicePosition::Front;
  } else {
    return "error no camera position '" + a[0] + "' (back, front)";
  }
  // With several cameras at one position the command reaches the last one listed, while the
  // cameras command lists them all.
  auto camera = CaptureDevice::cameraAtPosition(position);
  if (!camera) return "error the device has no " + a[0] + " camera";
  std::string error;
  if (a[1] == "show") {
    if (!camera->showSource(a[2], &error)) return "error " + error;
    return "ok";
  }
  if (a[1] == "qr") {
    // The picture is made on this thread, so "ok" means it is already shown; "show" with a file
    // answers before the decoding.
    if (!camera->setSource("qr:" + a[2], &error)) return "error " + error;
    return "ok";
  }
  if (a[1] == "lock" && (a[2] == "refuse" || a[2] == "allow")) {
    camera->setRefusesConfigurationLock(a[2] == "refuse");
    return "ok";
  }
  return "error unknown camera command '" + a[1] + " " + a[2] + "' (show SOURCE, qr TEXT, lock refuse, lock allow)";
}

std::string cameraAccessControlCommand(const std::vector<std::string>& a) {
  AuthorizationStatus status;
  if (a.size() != 1 || !authorizationStatusFromName(a[0], &status))
    return "error usage: camera-access <not-determined|authorized|denied|restricted>";
  CaptureDevice::setAuthorizationStatus(status);
  return "ok";
}

std::string camerasControlCommand(const std::vector<std::string>&) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : CaptureDevice::devicesWithMediaType(AVMediaTypeVideo)) {
    list.push_back({{"position", positionName(d->position())},
                    {"source", d->source()},
                    {"torch", d->hasTorch()},
                    {"torchMode", d->torchMode() == TorchMode::On ? "on" : "off"}});
  }
  // Indent -1 keeps the JSON on one line. A source may hold bytes that are not UTF-8, on which
  // dump would throw by default; replace substitutes them.
  return "ok " + list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::capture
