// The control channel's command table: what the channel answers without running a handler, and
// the README's table, which must list the same commands as the table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/runner/ControlCommands.h"
#include "platform/ui/ShownDialog.h"

using platform::runner::controlCommands;
using platform::runner::controlCommandsMarkdownRows;
using platform::runner::runControlCommand;

TEST(ControlCommands, ReadmeTableIsTheCommandTable) {
  // The macro must expand to a string literal, since it is joined to the file name at compile
  // time.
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
  // The length takes in the line break of the last row but not the blank line after it. If nothing
  // follows the table, end is npos, the unsigned sum wraps to a huge length, and substr stops at
  // the end of the text.
  EXPECT_EQ(readme.substr(start, end + 1 - start), controlCommandsMarkdownRows())
      << "Put these rows in the README's control-channel table:\n"
      << controlCommandsMarkdownRows();
}

TEST(ControlCommands, LinesThatRunNoHandler) {
  std::string everyName;
  // The list comes from the table itself, so a new command needs no change here. The separator
  // goes in front of each name but the first.
  for (const auto& command : controlCommands()) everyName += (everyName.empty() ? "" : ", ") + command.name;
  // Unlike the command names, this list is spelled out, so a change to the known technologies has
  // to be made here too.
  const std::string radioNames =
      "(none, GPRS, Edge, WCDMA, HSDPA, HSUPA, CDMA1x, CDMAEVDORev0, CDMAEVDORevA, CDMAEVDORevB, eHRPD, LTE, or the "
      "full CTRadioAccessTechnology... name)";
  struct Case {
    const char* line;
    std::string answer;
  } cases[] = {
      {"", "error empty command"},
      {"   ", "error empty command"},
      {"bogus", "error unknown command 'bogus' (" + everyName + ")"},
      {"Radio LTE", "error unknown command 'Radio LTE' (" + everyName + ")"},
      // The client's text comes back without the line breaks a client could read as an answer's end.
      {"bogus\r\x01 x", "error unknown command 'bogus\\r\\x01 x' (" + everyName + ")"},
      {"bogus\x7f", "error unknown command 'bogus\\x7f' (" + everyName + ")"},
      {"radio", "error usage: radio <technology>"},
      {"radio Edge LTE", "error usage: radio <technology>"},
      {"memory-warning now", "error usage: memory-warning"},
      {"tap 1", "error usage: tap <id> <index> [text]"},
      {"tap 99 0 some text", "error no alert 99"},
      {"opened-urls", "ok []"},
      {"radio foo", "error unknown radio technology 'foo' " + radioNames},
      {"radio CTRadioAccessTechnologyBogus",
       "error unknown radio technology 'CTRadioAccessTechnologyBogus' " + radioNames},
  };
  // The number of arguments is checked before their values: "radio Edge LTE" gets the usage text
  // although both words are known technologies. The rows for alert 99 and for opened-urls count on
  // no such alert and no opened URL being left by an earlier test in the process.
  for (const auto& c : cases) EXPECT_EQ(runControlCommand(c.line), c.answer) << "line: '" << c.line << "'";
}

TEST(ControlCommands, EveryAnswerIsOneLineWithItsControlCharactersEscaped) {
  // Whatever command made the answer: the file names come back in the handlers' own error texts.
  struct Case {
    std::string line;
    // Text the answer must contain; an empty one is found in any answer, which leaves that row
    // only the check for control characters.
    std::string part;
  } cases[] = {
      {"push /no/such\rfolder/payload.json", "/no/such\\rfolder/payload.json"},
      {"camera back show /no/such\x1b[31m\rpicture.png", "/no/such\\x1b[31m\\rpicture.png"},
      {"camera back qr line\x7f\x01", ""},
      {"lifecycle sl\x1b"
       "eep",
       "'sl\\x1beep'"},
  };
  // The lifecycle row's literal is in two pieces because a hex escape takes in every hex digit
  // after it: written as one, the two letters e would become part of the escape.
  for (const auto& c : cases) {
    std::string answer = runControlCommand(c.line);
    // Read as unsigned, since bytes from 0x80 up would be negative in a signed char and fail the
    // comparison with 0x20.
    for (unsigned char ch : answer) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << "control character in: " << answer;
    EXPECT_NE(answer.find(c.part), std::string::npos) << answer;
  }
}

// A dialog on screen for as long as it lives, with the texts a page gave it.
class PageDialog : public platform::ui::ShownDialog {
 public:
  // The dialog is announced in the body, when both texts are set and virtual calls already reach
  // this class's overrides.
  PageDialog(std::string title, std::string message) : title_(std::move(title)), message_(std::move(message)) {
    dialogDidShow();
  }
  std::optional<std::string> dialogTitle() const override { return title_; }
  std::optional<std::string> dialogMessage() const override { return message_; }
  std::vector<std::string> dialogButtons() const override { return {"OK"}; }
  std::vector<std::string> dialogFields() const override { return {}; }
  bool tapDialogButton(size_t, const std::optional<std::string>&) override { return false; }

 private:
  std::string title_;
  std::string message_;
};

// A JSON answer holds a page's texts whatever characters they have: it is one line with no control
// character, and the client reads back the very texts.
TEST(ControlCommands, JSONAnswersParseBackToThePagesTexts) {
  struct Case {
    // Names the row in failure messages, as the texts themselves hold characters that do not print
    // well.
    const char* what;
    std::string text;
  } cases[] = {
      {"DEL", "page\x7ftext\x7f"},
      {"DEL after a character of two bytes", "caf\xc3\xa9\x7f"},
      {"newline", "two\nlines"},
      {"tab", "a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one pass of the loop, so the list below holds this dialog alone and not those of
    // earlier rows.
    PageDialog dialog(c.text, "message: " + c.text);
    std::string answer = runControlCommand("alerts");
    // DEL is the hard case: JSON allows it unescaped, so a plain JSON writer may leave it in, and
    // the \x7f form of the error texts is not valid JSON.
    for (unsigned char ch : answer) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << "control character in: " << answer;
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    // Skips the three characters of "ok ". With exceptions turned off, bad JSON gives a discarded
    // value, which the next line reports together with the answer.
    auto list = nlohmann::json::parse(answer.substr(3), nullptr, false);
    ASSERT_FALSE(list.is_discarded()) << "not JSON: " << answer;
    ASSERT_EQ(list.size(), 1u) << answer;
    EXPECT_EQ(list[0]["id"], dialog.dialogIdentifier());
    EXPECT_EQ(list[0]["title"], c.text);
    EXPECT_EQ(list[0]["message"], "message: " + c.text);
  }
}

// A folder of its own for the test's files, removed with everything in it.
struct ScratchFolder {
  // Empty if the folder could not be made; each test asserts that it is not before writing.
  std::string path;
  ScratchFolder() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folderTemplate[] = "/tmp/vindara-push-XXXXXX";
    path = mkdtemp(folderTemplate) ? folderTemplate : "";
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
  // Gives back the full path, so that a table row can create its file and name it in one
  // expression.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path + "/" + name, std::ios::binary) << content;
    return path + "/" + name;
  }
};

TEST(ControlCommands, PushReadsRegularPayloadFilesUpToOneMebibyte) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  std::string nested = "{\"aps\": {\"alert\": \"x\"}, \"notificationId\": \"d\", \"x\": ";
  // The enclosing object counts as a level too: 511 arrays make 512 levels and are accepted, 512
  // arrays make 513 and are refused.
  auto deep = [&](int levels) { return nested + std::string(levels, '[') + std::string(levels, ']') + "}"; };
  struct Case {
    std::string path;
    std::string answer;
  } cases[] = {
      {folder.write("limit", std::string(1024 * 1024, ' ')), "error " + folder.path + "/limit: not valid JSON ("},
      {folder.write("over", std::string(1024 * 1024 + 1, ' ')),
       "error " + folder.path + "/over is larger than 1048576 bytes"},
      {folder.write("empty", ""), "error " + folder.path + "/empty: not valid JSON ("},
      {folder.path, "error " + folder.path + " is not a regular file"},
      {folder.path + "/missing", "error " + folder.path + "/missing cannot be read: No such file or directory"},
      // As deep as the package files may nest, and no deeper.
      {folder.write("deep", deep(60000)),
       "error " + folder.path + "/deep: not valid JSON (arrays and objects nested deeper than 512 levels)"},
      {folder.write("deepest", deep(511)), "ok {\"notification\":"},
      {folder.write("too-deep", deep(512)),
       "error " + folder.path + "/too-deep: not valid JSON (arrays and objects nested deeper than 512 levels)"},
  };
  // The "limit" file has exactly 1048576 bytes and gets as far as the JSON parser, which shows
  // that the bound is inclusive; one byte more is refused for its size.
  for (const auto& c : cases) {
    std::string answer = runControlCommand("push " + c.path);
    // Only the beginning is compared, because some rows leave out the rest of the answer, such as
    // the parser's own wording after the bracket.
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.path;
    EXPECT_EQ(answer.find('\n'), std::string::npos);
  }
}

TEST(ControlCommands, PushRefusesAFifoWithoutWaitingForAWriter) {
  ScratchFolder folder;
  ASSERT_FALSE(folder.path.empty());
  std::string fifo = folder.path + "/payload.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Runs on a thread of its own because opening a FIFO for reading normally blocks until a writer
  // comes; the test can then give up after 20 seconds.
  auto answer = std::async(std::launch::async, [&] { return runControlCommand("push " + fifo); });
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the reader go before failing.
    int writer = open(fifo.c_str(), O_WRONLY);
    // Opening and closing the write end frees a blocked reader. FAIL returns from the test, and
    // the destructor of a future from std::async waits for its thread, so a reader still blocked
    // would hang the whole run.
    if (writer >= 0) close(writer);
    FAIL() << "push waited for a writer of the FIFO";
  }
  EXPECT_EQ(answer.get(), "error " + fifo + " is not a regular file");
}

TEST(ControlCommands, EveryEntryIsComplete) {
  for (const auto& command : controlCommands()) {
    EXPECT_FALSE(command.name.empty());
    // A space separates a command from its arguments, so a name with one in it could not be told
    // from a name and an argument.
    EXPECT_EQ(command.name.find(' '), std::string::npos) << command.name;
    EXPECT_FALSE(command.help.empty()) << command.name;
    // The help text has to fit in one row of a Markdown table, which a line break would cut in
    // two.
    EXPECT_EQ(command.help.find('\n'), std::string::npos) << command.name;
    EXPECT_LE(command.minArguments, command.maxArguments) << command.name;
    EXPECT_TRUE(command.run) << command.name;
  }
}
