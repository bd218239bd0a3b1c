// docs/services.md is the page developer's reference: it has an entry, a heading
// "### `Class.action`", for every action a service registers, and none for an action that no
// service has.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/Registration.h"
#include "platform/shell/BridgePlugin.h"
#include "platform/shell/PluginRegistry.h"

namespace {

namespace fs = std::filesystem;
using ClassAction = std::pair<std::string, std::string>;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string describe(const std::set<ClassAction>& entries) {
  std::string out;
  for (const auto& [cls, action] : entries) out += "\n  " + cls + "." + action;
  return out;
}

// The actions in the reference, from its headings.
std::set<ClassAction> documentedActions(const std::string& reference) {
  static const std::regex heading(R"re(^### `(\w+)\.(\w+)`[ \t]*$)re", std::regex::multiline);
  std::set<ClassAction> found;
  for (std::sregex_iterator it(reference.begin(), reference.end(), heading), end; it != end; ++it) {
    found.insert({(*it)[1], (*it)[2]});
  }
  return found;
}

// Every `registerAction("name", ...)` in the sources of the services, the web layer and the
// shell, with the class whose constructor (the nearest `Class::Class(` before it) holds it. A
// call whose name is not a text in place, or that stands outside a constructor, goes to `unread`.
std::set<ClassAction> actionsInSources(std::vector<std::string>& unread) {
  static const std::regex constructor(R"re((\w+)::\1\s*\()re");
  static const std::regex literalName(R"re(^registerAction\(\s*"(\w+)")re");
  std::set<ClassAction> found;
  for (const char* folder : {"services", "web", "platform"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VINDARA_SOURCE_DIR) / folder)) {
      auto extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      // The declaration of registerAction itself.
      if (entry.path().filename() == "BridgePlugin.h") continue;
      std::string source = readFile(entry.path());
      for (size_t at = source.find("registerAction("); at != std::string::npos;
           at = source.find("registerAction(", at + 1)) {
        std::string where = entry.path().lexically_relative(VINDARA_SOURCE_DIR).string();
        std::smatch name;
        std::string rest = source.substr(at, 200);
        if (!std::regex_search(rest, name, literalName)) {
          unread.push_back(where + ": " + rest.substr(0, rest.find('\n')));
          continue;
        }
        std::string before = source.substr(0, at);
        std::string owner;
        for (std::sregex_iterator it(before.begin(), before.end(), constructor), end; it != end; ++it) owner = (*it)[1];
        if (owner.empty()) {
          unread.push_back(where + ": " + name[1].str() + " outside a constructor");
          continue;
        }
        found.insert({owner, name[1]});
      }
    }
  }
  return found;
}

TEST(ServicesReference, HasAnEntryForEveryRegisteredActionAndNoOther) {
  std::string reference = readFile(fs::path(VINDARA_SOURCE_DIR) / "docs" / "services.md");
  ASSERT_FALSE(reference.empty()) << "docs/services.md";
  std::vector<std::string> unread;
  const auto registered = actionsInSources(unread);
  const auto documented = documentedActions(reference);
  EXPECT_TRUE(unread.empty()) << "registerAction calls this test cannot read (name the action by a text in the "
                                 "service's constructor):\n  "
                              << testing::PrintToString(unread);
  ASSERT_FALSE(registered.empty());

  std::set<ClassAction> missing, extra;
  for (const auto& action : registered)
    if (!documented.count(action)) missing.insert(action);
  for (const auto& action : documented)
    if (!registered.count(action)) extra.insert(action);
  EXPECT_TRUE(missing.empty()) << "actions without an entry (a heading \"### `Class.action`\") in docs/services.md:"
                               << describe(missing);
  EXPECT_TRUE(extra.empty()) << "entries in docs/services.md for actions no service registers:" << describe(extra);

  // What the sources say is what the program's classes do: every class is one the program
  // registers, and each service made by its factory answers to each action found.
  app::registerClasses();
  auto& registry = platform::shell::PluginRegistry::shared();
  std::set<std::string> classes;
  for (const auto& [cls, action] : registered) classes.insert(cls);
  for (const auto& cls : classes) {
    EXPECT_TRUE(registry.hasClass(cls)) << cls << " registers actions but is no class of the program";
    auto service = registry.makeService(cls);
    if (!service) continue;  // the engine, which needs a display
    for (const auto& [owner, action] : registered) {
      if (owner == cls) {
        EXPECT_TRUE(service->respondsToAction(action)) << cls << "." << action;
      }
    }
  }
}

}  // namespace
