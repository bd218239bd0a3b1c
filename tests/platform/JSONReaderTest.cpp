// The bounded JSON reader, and every file the program reads through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ManagedConfiguration.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/jsonreader/JSONReader.h"
#include "platform/shell/ShellConfig.h"

namespace jsonreader = platform::jsonreader;
namespace fs = std::filesystem;

namespace {

// `levels` arrays, one inside the other, as the value of "key" in an object.
std::string nested(int levels) {
  // The object itself counts as a level, so nested(2) gives {"key": [[]]}, three levels deep. With
  // zero levels the key would have no value and the text would not be valid JSON.
  return R"({"key": )" + std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']') +
         "}";
}

// Turns the outcome of a read into text that can be compared: the message of the exception, or
// "accepted" when none is thrown. Only exceptions derived from std::exception are caught; anything
// else escapes and fails the test.
std::string refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace

TEST(JSONReader, NestingIsBoundedAndEveryErrorIsOneLine) {
  // The object holding the arrays is one level of its own.
  EXPECT_NO_THROW(jsonreader::readJSON(nested(jsonreader::kMaximumDepth - 1)));
  EXPECT_NO_THROW(jsonreader::readOrderedJSON(nested(jsonreader::kMaximumDepth - 1)));
  // In order: one level too many, a long run of brackets that is never closed, an object cut off
  // after its colon, a number too large for a double, a raw line break inside a string, and no
  // text at all. Two of the inputs contain a line break themselves, so a message that quoted them
  // unchanged would break the one-line rule checked below.
  for (const std::string& bad : {nested(jsonreader::kMaximumDepth), std::string(100000, '['), std::string("{\"a\":\n"),
                                 std::string("[1e400]"), std::string("\"line\nbreak\""), std::string()}) {
    std::string reason = refusal([&] { jsonreader::readJSON(bad); });
    EXPECT_NE(reason, "accepted") << bad.substr(0, 40);
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    // Both readers must refuse with the very same words, so callers can switch between them
    // without a change in what is reported.
    EXPECT_EQ(refusal([&] { jsonreader::readOrderedJSON(bad); }), reason);
  }
  EXPECT_EQ(refusal([] { jsonreader::readJSON(nested(600)); }), "arrays and objects nested deeper than 512 levels");

  // "b" comes before "a" in the text. An object that sorts its keys would begin with "a", so this
  // tells kept order from sorted order.
  auto ordered = jsonreader::readOrderedJSON(R"({"b": 1, "a": 2})");
  EXPECT_EQ(ordered.begin().key(), "b");
}

// Gives each reader real files in a folder named after the process, and records log lines, since
// some readers report a bad file only there.
class JSONFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vdr-jsonfiles-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "app");
    // The observer captures this fixture, so it must be removed in TearDown before lines_ and
    // mutex_ are destroyed.
    handle_ = platform::foundation::addLogObserver([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    platform::foundation::removeLogObserver(handle_);
    fs::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is handed to a reader.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::string lastLine() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.empty() ? "" : lines_.back();
  }

  fs::path dir_;
  int handle_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Every file of JSON is refused past the same depth: with its own error where a bad file stops the
// program, ignored with a log line where the program goes on without it.
TEST_F(JSONFiles, EveryReaderRefusesTheSameDeepNesting) {
  const std::string tooDeep = "nested deeper than 512 levels";
  struct Case {
    const char* reader;
    bool stopsTheProgram;  // an error naming the file; else ignored with a log line
    // Writes the text where the reader looks for it, runs the reader, and returns "accepted" or
    // the reason it gave.
    std::function<std::string(const std::string& text)> read;
  } cases[] = {
      {"Info.json", true,
       [&](const std::string& text) {
         write("app/Info.json", text);
         return refusal([&] { platform::foundation::Bundle::load((dir_ / "app").string()); });
       }},
      {"config.json", true,
       [&](const std::string& text) {
         auto path = write("config.json", text);
         return refusal([&] { platform::shell::ShellConfig::fromFile(path); });
       }},
      {"device profile", true,
       [&](const std::string& text) {
         auto path = write("profile.json", text);
         return refusal([&] { platform::device::DeviceProfile::fromFile(path); });
       }},
      {"user defaults", false,
       [&](const std::string& text) {
         auto path = write("defaults.json", text);
         platform::foundation::UserDefaults defaults;
         defaults.setStorePath(path);
         // These readers do not throw, so a null value is the sign of refusal and the newest log
         // line stands in for the error text.
         return defaults.objectForKey("key").is_null() ? lastLine() : "accepted";
       }},
      {"managed configuration", false,
       [&](const std::string& text) {
         write("org.example.json", text);
         auto read = platform::foundation::readManagedConfiguration(dir_.string(), "org.example");
         return read.is_null() ? lastLine() : "accepted";
       }},
  };
  for (const auto& c : cases) {
    // config.json knows no key "key": refused, but not for its depth.
    std::string shallow = c.read(nested(100));
    // A hundred arrays and their object make 101 levels, well under the limit. A reader may still
    // refuse the content, but not because of its depth.
    EXPECT_EQ(shallow.find(tooDeep), std::string::npos) << c.reader << ": " << shallow;
    if (!c.stopsTheProgram) {
      EXPECT_EQ(shallow, "accepted") << c.reader;
    }

    std::string refused = c.read(nested(600));
    EXPECT_NE(refused, "accepted") << c.reader;
    EXPECT_EQ(refused.find('\n'), std::string::npos) << c.reader << ": " << refused;
    if (c.stopsTheProgram) {
      // Only the readers that throw are held to the depth wording; for the others the refusal and
      // its single line are enough.
      EXPECT_NE(refused.find(tooDeep), std::string::npos) << c.reader << ": " << refused;
    }
  }
}
