// The simulated device's profile.
#include <gtest/gtest.h>

#include "platform/device/DeviceProfile.h"

using nlohmann::json;

TEST(DeviceProfile, DefaultsAndErrors) {
  auto p = platform::device::DeviceProfile::fromJson(json::object());
  EXPECT_EQ(p.systemVersion, "17.0");
  EXPECT_EQ(p.radioTechnology, "CTRadioAccessTechnologyLTE");
  EXPECT_GT(p.screenWidth, 0);

  // A null radioTechnology is valid and leaves the value empty; only a missing key brings the LTE
  // default.
  auto q = platform::device::DeviceProfile::fromJson(
      json::parse(R"({"screen": {"width": 320, "height": 480}, "locale": "de_DE", "radioTechnology": null})"));
  EXPECT_EQ(q.screenWidth, 320);
  EXPECT_EQ(q.locale, "de_DE");
  EXPECT_FALSE(q.radioTechnology);

  EXPECT_EQ(p.biometry.type, "finger");
  EXPECT_TRUE(p.biometry.enrolled && p.biometry.passcodeSet && !p.biometry.lockedOut);
  // The two flags are the reverse of their defaults, so they must come from the JSON, while
  // passcodeSet is left out and keeps its default.
  auto b = platform::device::DeviceProfile::fromJson(
      json::parse(R"({"biometry": {"type": "face", "enrolled": false, "lockedOut": true}})"));
  EXPECT_EQ(b.biometry.type, "face");
  EXPECT_FALSE(b.biometry.enrolled);
  EXPECT_TRUE(b.biometry.passcodeSet);
  EXPECT_TRUE(b.biometry.lockedOut);
  EXPECT_EQ(p.biometry.passcode, "1234");
  // A passcode given alone is enough; the rest of the biometry object may be missing.
  EXPECT_EQ(
      platform::device::DeviceProfile::fromJson(json::parse(R"({"biometry": {"passcode": "2468"}})")).biometry.passcode,
      "2468");

  // Types are not converted: the number 1234 is refused as a passcode although the text "1234" is
  // the default, and 1 does not pass for true. An empty passcode is refused as well.
  for (const char* bad : {R"([])", R"({"screen": 5})", R"({"screen": {"width": -1}})", R"({"locale": 5})",
                          R"({"radioTechnology": 4})", R"({"biometry": "finger"})", R"({"biometry": {"type": "iris"}})",
                          R"({"biometry": {"enrolled": "yes"}})", R"({"biometry": {"passcodeSet": 1}})",
                          R"({"biometry": {"passcode": 1234}})", R"({"biometry": {"passcode": ""}})"}) {
    EXPECT_THROW(platform::device::DeviceProfile::fromJson(json::parse(bad)), platform::device::ProfileError) << bad;
  }
}
