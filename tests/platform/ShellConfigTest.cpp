// The app package's config.json.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/shell/ShellConfig.h"

using nlohmann::json;
using namespace platform::shell;

// A service's name is its key under "services", and its class and onload come from the value.
// Gateway leaves onload out and gets false.
TEST(ShellConfig, ReadsTheAppPackageFormat) {
  auto c = ShellConfig::fromJson(json::parse(R"({
    "startPage": "main.html", "webViewEngine": "VDRWKWebViewEngine",
    "preferences": {"ErrorUrl": "error.html", "DisallowOverscroll": true, "MinimumFontSize": 3},
    "services": {"Cookies": {"class": "VDRCookieMaster", "onload": true}, "Gateway": {"class": "PellumQuesmarinPlugin"}}
  })"));
  EXPECT_EQ(c.startPage, "main.html");
  ASSERT_EQ(c.services.size(), 2u);
  EXPECT_EQ(c.services[0].name, "Cookies");
  EXPECT_TRUE(c.services[0].onload);
  EXPECT_EQ(c.services[1].className, "PellumQuesmarinPlugin");
  EXPECT_FALSE(c.services[1].onload);
}

// Each text is valid JSON, so the refusal comes from fromJson. The last case shows that keys are
// case-sensitive and that an unknown one is an error, not ignored.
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
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the start, so this requires the
      // message to begin with the prefix.
      EXPECT_EQ(std::string(e.what()).rfind("config.json: ", 0), 0u) << e.what();
    }
  }
}

TEST(ShellConfig, FileErrors) {
  auto dir = std::filesystem::temp_directory_path() / "vdr-config-test";
  std::filesystem::create_directories(dir);
  // A missing file is an error of the same type as a malformed one; no default configuration takes
  // its place.
  EXPECT_THROW(ShellConfig::fromFile((dir / "missing.json").string()), ConfigError);
  // The text ends after the colon, so parsing fails before any key is examined. The parser's
  // failure must still arrive as a ConfigError.
  std::ofstream(dir / "bad.json") << "{\"startPage\": ";
  try {
    ShellConfig::fromFile((dir / "bad.json").string());
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}
