// The status dictionary: twelve JSON strings, flags as "1"/"0", the camera in decimal.
#include <gtest/gtest.h>

#include "services/qrscanner/CameraView.h"
#include "services/qrscanner/QRScannerStatus.h"

using nlohmann::json;
using services::qrscanner::ScannerState;

// Two table-like checks on the scanner's pure conversions. The first feeds hand-built ScannerState
// values to statusDictionary() and compares the whole dumped text, so a missing key, an extra key
// or a value of the wrong JSON type fails the case. The second pins CameraView::videoOrientation()
// for the four named interface orientations and its fallback. Neither needs a camera, a display or
// a running shell.
TEST(QRScannerStatus, ExactTextsOverStates) {
  struct Case {
    const char* name;
    ScannerState state;
    // The default nlohmann object keeps its keys sorted and dump() adds no spaces, so this text
    // has to be alphabetical and compact. Each case writes it as adjacent literals that the
    // compiler joins.
    const char* expected;  // the dictionary as JSON text
  } cases[] = {
      {"before any preparation",
       {},
       R"({"authorized":"0","canChangeCamera":"0","canEnableLight":"0","canOpenSettings":"1","currentCamera":"0",)"
       R"("denied":"0","lightEnabled":"0","prepared":"0","previewing":"0","restricted":"0","scanning":"0","showing":"0"})"},
      {"prepared and scanning with the light on",
       {3, true, true, true, true, true, true, true, 0},
       R"({"authorized":"1","canChangeCamera":"1","canEnableLight":"1","canOpenSettings":"1","currentCamera":"0",)"
       R"("denied":"0","lightEnabled":"1","prepared":"1","previewing":"1","restricted":"0","scanning":"1","showing":"1"})"},
      {"denied, front camera",
       {2, false, false, false, true, false, false, true, 1},
       R"({"authorized":"0","canChangeCamera":"1","canEnableLight":"0","canOpenSettings":"1","currentCamera":"1",)"
       R"("denied":"1","lightEnabled":"0","prepared":"0","previewing":"0","restricted":"0","scanning":"0","showing":"1"})"},
      {"restricted, a stored negative camera",
       {1, false, false, false, false, false, false, false, -1},
       R"({"authorized":"0","canChangeCamera":"0","canEnableLight":"0","canOpenSettings":"1","currentCamera":"-1",)"
       R"("denied":"0","lightEnabled":"0","prepared":"0","previewing":"0","restricted":"1","scanning":"0","showing":"0"})"},
      {"an unknown authorisation value, a large camera number",
       {7, true, false, false, false, false, false, false, 9007199254740993L},
       R"({"authorized":"0","canChangeCamera":"0","canEnableLight":"0","canOpenSettings":"1",)"
       R"("currentCamera":"9007199254740993","denied":"0","lightEnabled":"0","prepared":"1","previewing":"0",)"
       R"("restricted":"0","scanning":"0","showing":"0"})"},
  };
  for (const auto& c : cases) {
    json status = services::qrscanner::statusDictionary(c.state);
    // The last case holds 2^53 + 1, which a double cannot represent: a detour through one would
    // print 9007199254740992. Its authorisation value 7 sets none of the three authorisation
    // flags, where 3, 2 and 1 set authorized, denied and restricted.
    EXPECT_EQ(status.dump(), c.expected) << c.name;
    for (const auto& [key, value] : status.items()) EXPECT_TRUE(value.is_string()) << c.name << ": " << key;
  }
}

TEST(QRScannerStatus, VideoOrientationOfInterfaceOrientations) {
  using platform::capture::VideoOrientation;
  using platform::ui::InterfaceOrientation;
  using services::qrscanner::CameraView;
  EXPECT_EQ(CameraView::videoOrientation(InterfaceOrientation::Portrait), VideoOrientation::Portrait);
  EXPECT_EQ(CameraView::videoOrientation(InterfaceOrientation::PortraitUpsideDown),
            VideoOrientation::PortraitUpsideDown);
  EXPECT_EQ(CameraView::videoOrientation(InterfaceOrientation::LandscapeRight), VideoOrientation::LandscapeRight);
  EXPECT_EQ(CameraView::videoOrientation(InterfaceOrientation::LandscapeLeft), VideoOrientation::LandscapeLeft);
  // Anything else, unknown included, is portrait upside down, not portrait.
  EXPECT_EQ(CameraView::videoOrientation(InterfaceOrientation::Unknown), VideoOrientation::PortraitUpsideDown);
  // A number cast into the enum takes the same fallback as Unknown.
  EXPECT_EQ(CameraView::videoOrientation(static_cast<InterfaceOrientation>(9)), VideoOrientation::PortraitUpsideDown);
}
