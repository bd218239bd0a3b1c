/*
 * Checks how JSON becomes typed values in four places: loose settings, the shell's configuration,
 * the device profile and an app bundle on disk. Settings read forgivingly and fall back to the
 * caller's default, while the other three throw an error type of their own on malformed input. For
 * the configuration and the bundle, the error text must also name what is at fault. The bundle
 * tests write a folder first, load it, then look strings up under several locales. The locale
 * belongs to the shared current device, so the fixture puts the built-in profile back after each
 * test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/shell/ShellConfig.h"
#include "platform/shell/ShellSettings.h"

using nlohmann::json;
using namespace platform::shell;

// The rows fit a reading that skips blanks, a sign and zeros, then wants Y, T or a digit from 1 to
// 9. So "007" is true on its 7, "000" leaves nothing to decide on, and "on" is as false as "off".
TEST(ShellSettings, BooleanReadingOfTexts) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"true", true}, {"YES", true}, {"yes", true}, {"T", true},      {"1", true},    {"9", true},   {"+1", true},
      {"-3", true},   {"007", true}, {"  y", true}, {"false", false}, {"no", false},  {"0", false},  {"", false},
      {"000", false}, {"-0", false}, {"  ", false}, {"x", false},     {"off", false}, {"on", false},
  };
  // The quotes in the message keep the empty and the blank text visible when a row fails.
  for (const auto& c : cases) EXPECT_EQ(boolFromText(c.text), c.value) << '"' << c.text << '"';
}

TEST(ShellSettings, ValuesOfEveryKindAndNamesWithoutCase) {
  ShellSettings s(json{{"DisallowOverscroll", true},
                       {"MinimumFontSize", 12},
                       {"Flag", "yes"},
                       {"Zero", 0},
                       {"Text", "fast"},
                       {"NumText", " 3.5px"}});
  EXPECT_TRUE(s.boolSettingForKey("disallowoverscroll", false));
  EXPECT_TRUE(s.boolSettingForKey("DISALLOWOVERSCROLL", false));
  EXPECT_TRUE(s.boolSettingForKey("flag", false));
  // The default is the opposite of the stored value, so a lookup that missed the key would fail
  // here.
  EXPECT_FALSE(s.boolSettingForKey("zero", true));
  EXPECT_TRUE(s.boolSettingForKey("absent", true));
  EXPECT_DOUBLE_EQ(s.doubleSettingForKey("minimumfontsize", 0), 12);
  // A leading blank is skipped and reading ends at the first character that is no part of the
  // number: " 3.5px" gives 3.5.
  EXPECT_DOUBLE_EQ(s.doubleSettingForKey("numtext", 0), 3.5);
  EXPECT_DOUBLE_EQ(s.doubleSettingForKey("absent", 7), 7);
  EXPECT_EQ(s.stringSettingForKey("TEXT"), "fast");
  // A stored number is not turned into text; the result is empty, just as if there were no string.
  EXPECT_FALSE(s.stringSettingForKey("minimumfontsize"));
}

TEST(ShellConfig, ReadsTheAppPackageFormat) {
  auto c = ShellConfig::fromJson(json::parse(R"({
    "startPage": "main.html", "webViewEngine": "VDRWKWebViewEngine",
    "preferences": {"ErrorUrl": "error.html", "DisallowOverscroll": true, "MinimumFontSize": 3},
    "services": {"Cookies": {"class": "VDRCookieMaster", "onload": true}, "Gateway": {"class": "PellumQuesmarinPlugin"}}
  })"));
  EXPECT_EQ(c.startPage, "main.html");
  // Fatal on a mismatch, because the lines below index into the vector.
  ASSERT_EQ(c.services.size(), 2u);
  EXPECT_EQ(c.services[0].name, "Cookies");
  EXPECT_TRUE(c.services[0].onload);
  EXPECT_EQ(c.services[1].className, "PellumQuesmarinPlugin");
  // Gateway has no "onload" key, and leaving it out means false.
  EXPECT_FALSE(c.services[1].onload);
}

// Each row breaks one rule and gives the word the error must contain. The last row shows that keys
// here are matched by exact case and unknown ones refused, unlike the names looked up in
// ShellSettings.
TEST(ShellConfig, MalformedConfigurationsNameWhatIsWrong) {
  struct Case {
    const char* json;
    const char* mentions;
  } cases[] = {
      {R"([])", "JSON object"},
      {R"({"startPage": 3})", "startPage"},
      {R"({"startPage": ""})", "startPage"},
      {R"({"preferences": []})", "preferences"},
      {R"({"preferences": {"ErrorUrl": {}}})", "ErrorUrl"},
      {R"({"services": {"Cookies": {}}})", "Cookies"},
      {R"({"services": {"Cookies": {"class": "X", "onload": "yes"}}})", "onload"},
      {R"({"startpage": "x.html"})", "startpage"},
  };
  for (const auto& c : cases) {
    try {
      ShellConfig::fromJson(json::parse(c.json));
      // Not fatal, so the remaining rows still run after one is wrongly accepted.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      // With a start position of 0, rfind can match only at the very beginning, which makes this a
      // test for the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("config.json: ", 0), 0u) << e.what();
    }
  }
}

TEST(ShellConfig, FileErrors) {
  auto dir = std::filesystem::temp_directory_path() / "vdr-config-test";
  std::filesystem::create_directories(dir);
  EXPECT_THROW(ShellConfig::fromFile((dir / "missing.json").string()), ConfigError);
  // The unnamed stream is closed at the end of this statement, so the text is on disk before
  // fromFile opens it.
  std::ofstream(dir / "bad.json") << "{\"startPage\": ";
  try {
    ShellConfig::fromFile((dir / "bad.json").string());
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

TEST(DeviceProfile, DefaultsAndErrors) {
  auto p = platform::device::DeviceProfile::fromJson(json::object());
  EXPECT_EQ(p.systemVersion, "17.0");
  EXPECT_EQ(p.radioTechnology, "CTRadioAccessTechnologyLTE");
  EXPECT_GT(p.screenWidth, 0);

  // An explicit null means no radio technology at all, whereas leaving the key out, as for p,
  // gives LTE.
  auto q = platform::device::DeviceProfile::fromJson(
      json::parse(R"({"screen": {"width": 320, "height": 480}, "locale": "de_DE", "radioTechnology": null})"));
  EXPECT_EQ(q.screenWidth, 320);
  EXPECT_EQ(q.locale, "de_DE");
  EXPECT_FALSE(q.radioTechnology);

  EXPECT_EQ(p.biometry.type, "finger");
  EXPECT_TRUE(p.biometry.enrolled && p.biometry.passcodeSet && !p.biometry.lockedOut);
  // Defaults are filled in member by member: passcodeSet is not given here and stays true beside
  // the members that are.
  auto b = platform::device::DeviceProfile::fromJson(
      json::parse(R"({"biometry": {"type": "face", "enrolled": false, "lockedOut": true}})"));
  EXPECT_EQ(b.biometry.type, "face");
  EXPECT_FALSE(b.biometry.enrolled);
  EXPECT_TRUE(b.biometry.passcodeSet);
  EXPECT_TRUE(b.biometry.lockedOut);

  for (const char* bad : {R"([])", R"({"screen": 5})", R"({"screen": {"width": -1}})", R"({"locale": 5})",
                          R"({"radioTechnology": 4})", R"({"biometry": "finger"})", R"({"biometry": {"type": "iris"}})",
                          R"({"biometry": {"enrolled": "yes"}})", R"({"biometry": {"passcodeSet": 1}})"}) {
    EXPECT_THROW(platform::device::DeviceProfile::fromJson(json::parse(bad)), platform::device::ProfileError) << bad;
  }
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("vdr-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "strings");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // Without this the locale a test set last, such as fr_FR, would carry over to later tests in
    // the same process.
    platform::device::Device::current().setProfile(platform::device::DeviceProfile::builtIn());
  }
  // The folder part of rel must exist already, which is why SetUp creates "strings"; an existing
  // file is replaced.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }
  std::filesystem::path dir_;
};

TEST_F(BundleTest, LocalisedStringsFallBackFromRegionToLanguageToKey) {
  write("strings/de.json", R"({"OK": "Gut", "Cancel": "Abbrechen"})");
  write("strings/de_AT.json", R"({"OK": "Passt"})");
  write("Info.json", R"({"CFBundleDisplayName": "Demo"})");
  auto bundle = platform::foundation::Bundle::load(dir_.string());
  auto& device = platform::device::Device::current();

  // The bundle is loaded once and the locale changed afterwards, so each lookup must go by the
  // locale of that moment. Under de_AT, "OK" comes from de_AT.json, but "Cancel" is only in
  // de.json.
  device.setLocaleIdentifier("de_AT");
  EXPECT_EQ(bundle->localizedStringForKey("OK"), "Passt");
  EXPECT_EQ(bundle->localizedStringForKey("Cancel"), "Abbrechen");
  device.setLocaleIdentifier("de_DE");
  EXPECT_EQ(bundle->localizedStringForKey("OK"), "Gut");
  // Neither fr_FR nor fr has a table, so the key itself is the answer.
  device.setLocaleIdentifier("fr_FR");
  EXPECT_EQ(bundle->localizedStringForKey("OK"), "OK");
  EXPECT_EQ(bundle->stringForInfoDictionaryKey("CFBundleDisplayName"), "Demo");
  EXPECT_FALSE(bundle->stringForInfoDictionaryKey("CFBundleVersion"));
}

TEST_F(BundleTest, MalformedOptionalFilesNameTheFile) {
  write("Info.json", "{oops");
  try {
    platform::foundation::Bundle::load(dir_.string());
    ADD_FAILURE();
  } catch (const platform::foundation::BundleError& e) {
    EXPECT_NE(std::string(e.what()).find("Info.json"), std::string::npos) << e.what();
  }
  // Info.json is made valid first, so that the second load can fail only on the strings file.
  write("Info.json", "{}");
  // This is well-formed JSON; what is refused is a value that is not a string.
  write("strings/fr.json", R"({"OK": 5})");
  try {
    platform::foundation::Bundle::load(dir_.string());
    ADD_FAILURE();
  } catch (const platform::foundation::BundleError& e) {
    EXPECT_NE(std::string(e.what()).find("fr.json"), std::string::npos) << e.what();
  }
}
