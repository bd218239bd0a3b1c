/*
 * Checks how an administrator's settings are read from JSON files, looked up through an ordered
 * list of folders, and answered by the user defaults. The fixture gives each test a temporary
 * folder and collects log lines through an observer, so warnings are counted as the difference in
 * lines before and after a call. The file tests write into that folder and read back through
 * readManagedConfiguration, with one folder or with several, where the first folder holding the
 * file decides. The last test skips files and sets the configuration on UserDefaults directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/ManagedConfiguration.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform::foundation;
namespace fs = std::filesystem;

namespace {

class ManagedConfiguration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vdr-managed-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // The callback keeps a pointer to this fixture, so TearDown has to unregister it before the
    // fixture goes away.
    handle_ = addLogObserver([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    removeLogObserver(handle_);
    fs::remove_all(dir_);
  }
  // The name may include a subfolder, but the stream does not create it: "system/policy.json"
  // needs the system folder to exist first.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  // Returns a copy made under the lock, so callers can inspect it while further lines are being
  // logged.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  fs::path dir_;
  int handle_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(ManagedConfiguration, ReadsOnlyAJsonObjectAndWarnsOnceAboutABadFile) {
  write("good.json", R"({"disableCopyPaste": false})");
  write("list.json", R"(["disableCopyPaste"])");
  write("broken.json", "{disableCopyPaste");
  fs::create_directories(dir_ / "folder.json");
  // The id is the file name without ".json". A missing file is ordinary and stays silent, so the
  // warnings for an id with a slash and for an empty one show that the id itself is refused.
  struct Case {
    const char* id;
    bool present;
    bool warned;
  } cases[] = {
      {"good", true, false},   {"missing", false, false}, {"list", false, true},     {"broken", false, true},
      {"folder", false, true}, {"../good", false, true},  {"sub/good", false, true}, {"", false, true},
  };
  for (const auto& c : cases) {
    size_t before = lines().size();
    auto configuration = readManagedConfiguration(dir_.string(), c.id);
    EXPECT_EQ(configuration.is_object(), c.present) << c.id;
    EXPECT_EQ(lines().size() - before, c.warned ? 1u : 0u) << c.id;
  }
}

TEST_F(ManagedConfiguration, TheVariablesFolderOnlyAddsWhereTheSystemFolderHasNone) {
  // The system folder first, always; the variable's folder after it.
  std::string saved =
      getenv(ManagedConfigurationDirectoryVariable) ? getenv(ManagedConfigurationDirectoryVariable) : "";
  // The environment belongs to the whole process, so the value saved above is put back once both
  // lookups are done.
  setenv(ManagedConfigurationDirectoryVariable, "/somewhere/else", 1);
  EXPECT_EQ(managedConfigurationDirectories(), (std::vector<std::string>{"/etc/vindara/managed", "/somewhere/else"}));
  unsetenv(ManagedConfigurationDirectoryVariable);
  EXPECT_EQ(managedConfigurationDirectories(), std::vector<std::string>{"/etc/vindara/managed"});
  if (!saved.empty()) setenv(ManagedConfigurationDirectoryVariable, saved.c_str(), 1);

  fs::create_directories(dir_ / "system");
  fs::create_directories(dir_ / "user");
  std::vector<std::string> folders{(dir_ / "system").string(), (dir_ / "user").string()};
  write("system/policy.json", R"({"disableCopyPaste": true})");
  write("user/policy.json", R"({"other": 1})");
  write("user/open.json", R"({"other": 2})");
  write("system/broken.json", "{disableCopyPaste");
  write("user/broken.json", R"({"other": 3})");
  // The first file found is used whole and nothing is merged: "other" from the user folder's
  // policy does not appear in the result.
  EXPECT_EQ(readManagedConfiguration(folders, "policy"), nlohmann::json({{"disableCopyPaste", true}}));
  EXPECT_EQ(readManagedConfiguration(folders, "open"), nlohmann::json({{"other", 2}}));
  EXPECT_TRUE(readManagedConfiguration(folders, "none").is_null());
  // A file the administrator put there counts even when it is ignored for being malformed.
  size_t before = lines().size();
  // The user folder holds a valid broken.json, yet the result is null: the malformed system file
  // ends the search, with one warning.
  EXPECT_TRUE(readManagedConfiguration(folders, "broken").is_null());
  EXPECT_EQ(lines().size() - before, 1u);
}

TEST_F(ManagedConfiguration, UserDefaultsAnswerItUnderItsKey) {
  UserDefaults defaults;
  EXPECT_FALSE(defaults.dictionaryForKey(UserDefaultsManagedConfigurationKey));
  // The value is 0 rather than true because the checks below ask only whether the key is present.
  defaults.setManagedConfiguration(nlohmann::json{{"disableCopyPaste", 0}});
  auto managed = defaults.dictionaryForKey(UserDefaultsManagedConfigurationKey);
  ASSERT_TRUE(managed);
  EXPECT_TRUE(managed->contains("disableCopyPaste"));
  // The application's own value under the key does not replace the administrator's.
  defaults.setObject(nlohmann::json{{"other", 1}}, UserDefaultsManagedConfigurationKey);
  EXPECT_TRUE(defaults.dictionaryForKey(UserDefaultsManagedConfigurationKey)->contains("disableCopyPaste"));
  // Null withdraws the administrator's configuration. The application's own {"other": 1}, stored
  // above, then answers under the key, which is why there is still a dictionary to look into here.
  defaults.setManagedConfiguration(nullptr);
  EXPECT_FALSE(defaults.dictionaryForKey(UserDefaultsManagedConfigurationKey)->contains("disableCopyPaste"));
  defaults.setObject("text", "plain");
  // A stored string is not converted; asking for it as a dictionary gives nothing.
  EXPECT_FALSE(defaults.dictionaryForKey("plain"));
}

}  // namespace
