// The app package's information and localised strings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"

using nlohmann::json;

// Gives each test an app package folder of its own to fill with write() and then load. The process
// id in the folder's name keeps test processes that run at the same time apart.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vdr-bundle-" + std::to_string(::getpid()));
    // The strings folder has to exist beforehand, since opening a file stream does not create
    // folders and write() would fail silently.
    std::filesystem::create_directories(dir_ / "strings");
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // The tests change the locale on a Device shared by the whole process, so the built-in profile
    // is put back for those that follow.
    platform::device::Device::current().setProfile(platform::device::DeviceProfile::builtIn());
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before
  // any load reads it. Writing the same name again replaces the content.
  void write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }
  std::filesystem::path dir_;
};

TEST_F(BundleTest, LocalisedStringsFallBackFromRegionToLanguageToKey) {
  write("strings/de.json", R"({"OK": "Gut", "Cancel": "Abbrechen"})");
  write("strings/de_AT.json", R"({"OK": "Passt"})");
  write("Info.json", R"({"CFBundleDisplayName": "Demo"})");
  auto bundle = platform::foundation::Bundle::load(dir_.string());
  auto& device = platform::device::Device::current();

  device.setLocaleIdentifier("de_AT");
  EXPECT_EQ(bundle->localizedStringForKey("OK"), "Passt");
  // de_AT.json has no "Cancel", so de.json supplies it: the fallback works key by key, not file by
  // file.
  EXPECT_EQ(bundle->localizedStringForKey("Cancel"), "Abbrechen");
  device.setLocaleIdentifier("de_DE");
  EXPECT_EQ(bundle->localizedStringForKey("OK"), "Gut");
  device.setLocaleIdentifier("fr_FR");
  // With no French file the key itself is the answer.
  EXPECT_EQ(bundle->localizedStringForKey("OK"), "OK");
  EXPECT_EQ(bundle->stringForInfoDictionaryKey("CFBundleDisplayName"), "Demo");
  EXPECT_FALSE(bundle->stringForInfoDictionaryKey("CFBundleVersion"));
}

TEST_F(BundleTest, MalformedOptionalFilesNameTheFile) {
  write("Info.json", "{oops");
  try {
    platform::foundation::Bundle::load(dir_.string());
    // Reached only if load does not throw.
    ADD_FAILURE();
  } catch (const platform::foundation::BundleError& e) {
    EXPECT_NE(std::string(e.what()).find("Info.json"), std::string::npos) << e.what();
  }
  // Info.json is made valid first, so the second error can only come from the strings file, which
  // is proper JSON but holds a number where a text belongs.
  write("Info.json", "{}");
  write("strings/fr.json", R"({"OK": 5})");
  try {
    platform::foundation::Bundle::load(dir_.string());
    ADD_FAILURE();
  } catch (const platform::foundation::BundleError& e) {
    EXPECT_NE(std::string(e.what()).find("fr.json"), std::string::npos) << e.what();
  }
}
