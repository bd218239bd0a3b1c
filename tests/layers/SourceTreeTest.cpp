// Rules of the source tree that no compiler checks.
//
// The layer rule's other half: a layer sees only the folders of its include view (the probes of
// tests/CMakeLists.txt prove that), and no file of a layer names a header by a path the view does
// not decide. A quoted include is looked up in the including file's own folder first, and a view
// folder is a link into the source tree, so "../../web/VDRCookieMaster.h" from services/gateway
// (or "platform/foundation/../../web/...") would reach a layer that the gateway does not name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::regex kInclude(R"(^\s*#\s*include\s*[<"]([^>"]*)[>"])");

// Whether the directive on `line` names its header by a path with a ".." part or from the root.
bool leavesTheIncludeView(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, kInclude)) return false;
  std::string path = match[1];
  if (!path.empty() && path[0] == '/') return true;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

TEST(IncludePaths, NoLayerFileReachesPastItsIncludeView) {
  const fs::path root = VINDARA_SOURCE_DIR;
  std::vector<std::string> offenders;
  for (const char* folder : {"platform", "web", "services", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      std::string ext = path.extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".in")) continue;
      std::ifstream in(path);
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (leavesTheIncludeView(line)) {
          offenders.push_back(fs::relative(path, root).string() + ":" + std::to_string(number) + ": " + line);
        }
      }
    }
  }
  std::string report;
  for (const auto& o : offenders) report += "\n  " + o;
  EXPECT_TRUE(offenders.empty()) << "Include these by their project path (\"platform/ui/View.h\"), and name the "
                                    "layer in the including layer's DEPS if it may use it:"
                                 << report;
}

// The scan itself finds what it must.
TEST(IncludePaths, TheScanRecognisesEveryPathPastTheView) {
  for (const char* line :
       {R"(#include "../../web/VDRCookieMaster.h")", R"(#include "platform/foundation/../../web/X.h")",
        R"(  #  include "../Log.h")", R"(#include <../web/X.h>)", R"(#include "/work/web/X.h")", R"(#include "..")"}) {
    EXPECT_TRUE(leavesTheIncludeView(line)) << line;
  }
  for (const char* line : {R"(#include "platform/foundation/Log.h")", R"(#include <nlohmann/json.hpp>)",
                           R"(#include "extension/Message.h")", R"(#include "a..b/x.h")",
                           R"(// #include "../old.h" has gone)", R"(std::string s = "../x";)"}) {
    EXPECT_FALSE(leavesTheIncludeView(line)) << line;
  }
}

// HACKING.md's map from source folders to their tests ("Where tests live") names every folder of
// code, and every test file it names exists.
TEST(TestMap, NamesEveryFolderAndOnlyFilesThatExist) {
  const fs::path root = VINDARA_SOURCE_DIR;
  std::ifstream in(root / "HACKING.md");
  std::string line;
  bool inSection = false;
  std::set<std::string> mapped;
  std::vector<std::string> missing;
  const std::regex kName("`([^`]+)`");
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Where tests live";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    size_t split = line.find(" | ", 2);
    ASSERT_NE(split, std::string::npos) << line;
    std::string source = line.substr(0, split);
    std::string tests = line.substr(split);
    for (std::sregex_iterator it(source.begin(), source.end(), kName), end; it != end; ++it) mapped.insert((*it)[1]);
    // Test files by their path, or by their name in the folder of the path named before them.
    fs::path folder;
    for (std::sregex_iterator it(tests.begin(), tests.end(), kName), end; it != end; ++it) {
      std::string name = (*it)[1];
      if (name.rfind("tests/", 0) == 0) {
        folder = fs::path(name).has_extension() ? fs::path(name).parent_path() : fs::path(name);
        if (!fs::exists(root / name)) missing.push_back(name);
      } else if (name.size() > 4 && name.substr(name.size() - 4) == ".cpp") {
        if (!fs::exists(root / folder / name)) missing.push_back((folder / name).string());
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << "HACKING.md names test files that do not exist: " << testing::PrintToString(missing);

  std::vector<std::string> unmapped;
  auto check = [&](const std::string& folder) {
    if (!mapped.count(folder + "/")) unmapped.push_back(folder + "/");
  };
  for (const char* top : {"platform", "services"}) {
    for (const auto& entry : fs::directory_iterator(root / top)) {
      if (entry.is_directory()) check(std::string(top) + "/" + entry.path().filename().string());
    }
  }
  for (const char* folder : {"web", "app", "fuzz"}) check(folder);
  EXPECT_TRUE(unmapped.empty()) << "Add these folders to HACKING.md's map of tests: "
                                << testing::PrintToString(unmapped);
}
