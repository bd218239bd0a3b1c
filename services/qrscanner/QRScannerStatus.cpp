/*
 * Turns a ScannerState into a JSON object of text values, where the one authorisation code becomes
 * three flags of which at most one is "1".
 */
#include "services/qrscanner/QRScannerStatus.h"

namespace services::qrscanner {

std::string boolToNumberString(bool value) { return value ? "1" : "0"; }

// Status 0 leaves authorized, denied and restricted all at "0", which is how a reader recognises
// "not determined". canOpenSettings is "1" whatever the state holds.
nlohmann::json statusDictionary(const ScannerState& s) {
  return nlohmann::json{
      {"authorized", boolToNumberString(s.authorizationStatus == 3)},
      {"denied", boolToNumberString(s.authorizationStatus == 2)},
      {"restricted", boolToNumberString(s.authorizationStatus == 1)},
      {"prepared", boolToNumberString(s.prepared)},
      {"scanning", boolToNumberString(s.scanning)},
      {"previewing", boolToNumberString(s.previewing)},
      {"showing", boolToNumberString(s.showing)},
      {"lightEnabled", boolToNumberString(s.lightEnabled)},
      {"canOpenSettings", boolToNumberString(true)},
      {"canEnableLight", boolToNumberString(s.canEnableLight)},
      {"canChangeCamera", boolToNumberString(s.canChangeCamera)},
      {"currentCamera", std::to_string(s.currentCamera)},
  };
}

}  // namespace services::qrscanner
