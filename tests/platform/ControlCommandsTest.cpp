// The control channel's command table: what the channel answers without running a handler, and
// the README's table, which must list the same commands as the table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/runner/ControlCommands.h"

using platform::runner::controlCommands;
using platform::runner::controlCommandsMarkdownRows;
using platform::runner::runControlCommand;

TEST(ControlCommands, ReadmeTableIsTheCommandTable) {
  std::ifstream in(VINDARA_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::string header = "| command | effect |\n|---|---|\n";
  auto start = readme.find(header);
  ASSERT_NE(start, std::string::npos) << "the README has no control-channel table";
  start += header.size();
  auto end = readme.find("\n\n", start);
  EXPECT_EQ(readme.substr(start, end + 1 - start), controlCommandsMarkdownRows())
      << "Put these rows in the README's control-channel table:\n"
      << controlCommandsMarkdownRows();
}

TEST(ControlCommands, LinesThatRunNoHandler) {
  std::string everyName;
  for (const auto& command : controlCommands()) everyName += (everyName.empty() ? "" : ", ") + command.name;
  struct Case {
    const char* line;
    std::string answer;
  } cases[] = {
      {"", "error empty command"},
      {"   ", "error empty command"},
      {"bogus", "error unknown command 'bogus' (" + everyName + ")"},
      {"Radio LTE", "error unknown command 'Radio LTE' (" + everyName + ")"},
      // The client's text comes back without the line breaks a client could read as an answer's end.
      {"bogus\r\x01 x", "error unknown command 'bogus\\x0d\\x01 x' (" + everyName + ")"},
      {"radio", "error usage: radio <technology>"},
      {"radio Edge LTE", "error usage: radio <technology>"},
      {"memory-warning now", "error usage: memory-warning"},
      {"tap 1", "error usage: tap <id> <index> [text]"},
      {"tap 99 0 some text", "error no alert 99"},
      {"opened-urls", "ok []"},
  };
  for (const auto& c : cases) EXPECT_EQ(runControlCommand(c.line), c.answer) << "line: '" << c.line << "'";
}

TEST(ControlCommands, AFileNameInAnErrorStaysOnTheAnswersLine) {
  EXPECT_EQ(runControlCommand("push /no/such\rfolder/payload.json"),
            "error cannot read /no/such\\x0dfolder/payload.json");
}

TEST(ControlCommands, PushReadsPayloadFilesUpToOneMebibyte) {
  char folderTemplate[] = "/tmp/vindara-push-XXXXXX";
  ASSERT_NE(mkdtemp(folderTemplate), nullptr);
  std::string folder = folderTemplate;
  auto write = [&](const std::string& name, size_t size) {
    std::ofstream(folder + "/" + name, std::ios::binary) << std::string(size, ' ');
    return folder + "/" + name;
  };
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {write("limit", 1024 * 1024), "error " + folder + "/limit is not JSON"},
      {write("over", 1024 * 1024 + 1), "error " + folder + "/over is larger than 1 MiB"},
      {write("empty", 0), "error " + folder + "/empty is not JSON"},
      {folder, "error cannot read " + folder},
  };
  for (const auto& c : cases) EXPECT_EQ(runControlCommand("push " + c.path), c.answer) << c.path;
  for (const char* name : {"limit", "over", "empty"}) std::remove((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

TEST(ControlCommands, EveryEntryIsComplete) {
  for (const auto& command : controlCommands()) {
    EXPECT_FALSE(command.name.empty());
    EXPECT_EQ(command.name.find(' '), std::string::npos) << command.name;
    EXPECT_FALSE(command.help.empty()) << command.name;
    EXPECT_EQ(command.help.find('\n'), std::string::npos) << command.name;
    EXPECT_LE(command.minArguments, command.maxArguments) << command.name;
    EXPECT_TRUE(command.run) << command.name;
  }
}
