// The scanner's status dictionary: twelve text values, flags as "1" and "0".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace services::qrscanner {

struct ScannerState {
  long authorizationStatus = 0;  // 0 not determined, 1 restricted, 2 denied, 3 authorised
  bool prepared = false;
  bool scanning = false;
  bool previewing = false;
  bool showing = false;
  bool lightEnabled = false;
  bool canEnableLight = false;
  bool canChangeCamera = false;
  long currentCamera = 0;
};

std::string boolToNumberString(bool value);

nlohmann::json statusDictionary(const ScannerState& state);

}  // namespace services::qrscanner
