#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

using namespace platform::foundation;

TEST(URL, ParsesAndRefusesAddresses) {
  auto u = URL::URLWithString("https://example.org:8443/a/b.html?x=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "example.org");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->query(), "x=1");
  for (const char* bad : {"", "http://a b/", "http://x/%zz", "has space"}) EXPECT_FALSE(URL::URLWithString(bad)) << bad;
  EXPECT_EQ(URL::URLWithString("tel:+4930")->relativeString(), "tel:+4930");
}

TEST(URL, FileURLsAndRelativeResolution) {
  auto file = URL::fileURLWithPath("/tmp/app/www/index.html");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.fileSystemPath(), "/tmp/app/www/index.html");
  EXPECT_EQ(file.URLByDeletingLastPathComponent().absoluteString(), "file:///tmp/app/www/");
  // A query resolved against an address replaces its query and keeps its path.
  auto error = URL::URLWithStringRelativeToURL("?error=x", *URL::URLWithString("file:///app/www/error.html?old=1"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->absoluteString(), "file:///app/www/error.html?error=x");
  EXPECT_EQ(error->relativeString(), "?error=x");
}

TEST(URL, PercentEscapesWhatMayNotStandInAnAddress) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Failed to load webpage with error: a b", "Failed%20to%20load%20webpage%20with%20error:%20a%20b"},
      {"a&b=c?d/e:f#g", "a&b=c?d/e:f#g"},
      {"Grüße", "Gr%C3%BC%C3%9Fe"},
      {"100% \"<x>\"", "100%25%20%22%3Cx%3E%22"},
  };
  for (const auto& c : cases) EXPECT_EQ(stringByAddingPercentEscapes(c.in), c.out);

  // Every ASCII byte, NUL among them, and a byte that is not.
  std::string every;
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  every += '\xff';
  EXPECT_EQ(
      stringByAddingPercentEscapes(every),
      "%00%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14%15%16%17%18%19%1A%1B%1C%1D%1E%1F%20!%22#$"
      "%25&'()*+,-./0123456789:;%3C=%3E?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[%5C]%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~"
      "%7F%FF");
}

TEST(Text, ASCIICaseChangesTouchOnlyASCIILetters) {
  using namespace std::string_literals;
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"Echo-Plugin_2", "echo-plugin_2", "ECHO-PLUGIN_2"},
      {"options", "options", "OPTIONS"},  // no dotless or dotted I, whatever the user's locale
      {"Grüße ÄÖ", "grüße ÄÖ", "GRüßE ÄÖ"},
      {"Echo\0A\0b"s, "echo\0a\0b"s, "ECHO\0A\0B"s},  // bytes past a NUL are kept and changed too
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiLowercase(c.in), c.lower);
    EXPECT_EQ(asciiUppercase(c.in), c.upper);
  }
}

TEST(Base64, RoundTripsAndRefusesGarbage) {
  std::vector<uint8_t> bytes{0, 1, 2, 250, 255};
  auto decoded = base64Decode(base64Encode(bytes));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
  EXPECT_TRUE(base64Decode("")->empty());
  for (const char* bad : {"abc", "a!==", "====", "AB=C"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

// The check agrees with what the JSON writer takes, case by case and on random bytes.
TEST(JSONSerialization, WritableTextIsWellFormedUtf8) {
  auto writerTakes = [](const std::string& text) {
    try {
      (void)nlohmann::json(text).dump();
      return true;
    } catch (const nlohmann::json::type_error&) {
      return false;
    }
  };
  struct Case {
    std::string text;
    bool writable;
  } cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\xC3\xA9", true},           // é
      {"\xE0\xA0\x80", true},       // U+0800, the first three-byte form
      {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
      {"\xEF\xBF\xBF", true},       // U+FFFF
      {"\xF0\x90\x80\x80", true},   // U+10000
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},          // a continuation byte alone
      {"abc\xE2\x82", false},   // cut short at the end
      {"\xE2\x28\xA1", false},  // a bad continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONSerialization::isWritableText(c.text), c.writable) << testing::PrintToString(c.text);
    EXPECT_EQ(writerTakes(c.text), c.writable) << testing::PrintToString(c.text);
  }
  std::mt19937 random(7);
  std::uniform_int_distribution<int> length(0, 8), byte(0, 255), high(0x80, 0xFF);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text.push_back(static_cast<char>(n % 3 ? high(random) : byte(random)));
    ASSERT_EQ(JSONSerialization::isWritableText(text), writerTakes(text)) << testing::PrintToString(text);
  }
}

TEST(NotificationCenter, DeliversByNameAndSenderWhileTheSubscriptionLives) {
  NotificationCenter center;
  int any = 0, fromA = 0, every = 0;
  int a = 0, b = 0;
  auto objA = std::shared_ptr<void>(&a, [](void*) {});
  auto objB = std::shared_ptr<void>(&b, [](void*) {});
  auto first = center.addObserverForName("N", nullptr, [&](const Notification&) { ++any; });
  auto second = center.addObserverForName("N", &a, [&](const Notification&) { ++fromA; });
  auto third = center.addObserverForName("", nullptr, [&](const Notification&) { ++every; });
  center.postNotificationName("N", objA);
  center.postNotificationName("N", objB);
  center.postNotificationName("Other", objA);
  EXPECT_EQ(any, 2);
  EXPECT_EQ(fromA, 1);
  EXPECT_EQ(every, 3);

  // A moved subscription goes on observing; one assigned over, cancelled or gone ends.
  Subscription moved = std::move(first);
  EXPECT_FALSE(first);
  center.postNotificationName("N", objA);
  EXPECT_EQ(any, 3);
  moved = center.addObserverForName("Unposted", nullptr, [](const Notification&) {});
  second.cancel();
  second.cancel();
  { Subscription scoped = std::move(third); }
  center.postNotificationName("N", objA);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(fromA, 2);
  EXPECT_EQ(every, 4);

  // A block may end its own subscription, and what it captured is released once it returns.
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  Subscription self;
  self = center.addObserverForName("N", nullptr, [&self, captured](const Notification&) {
    ++*captured;
    self.cancel();
  });
  captured.reset();
  center.postNotificationName("N");
  center.postNotificationName("N");
  EXPECT_TRUE(watch.expired());

  // A subscription may outlive its centre.
  auto local = std::make_unique<NotificationCenter>();
  auto outliving = local->addObserverForName("N", nullptr, [](const Notification&) {});
  local.reset();
  outliving.cancel();
}

namespace {
// A flag that one thread raises and another waits for, with a deadline.
struct Flag {
  std::mutex mutex;
  std::condition_variable raised;
  bool up = false;
  void raise() {
    std::lock_guard<std::mutex> lock(mutex);
    up = true;
    raised.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return raised.wait_for(lock, std::chrono::seconds(20), [&] { return up; });
  }
};
}  // namespace

// A delivery under way on another thread when the owner ends: the owner's subscription, its last
// member, waits for it, so the block never writes to freed memory (AddressSanitizer would report
// a use after free in the sanitizer build).
TEST(NotificationCenter, ADeliveryRacingTheOwnersEndNeverReachesADeadOwner) {
  NotificationCenter center;
  struct Owner {
    Flag& ending;
    std::vector<int> seen;
    Subscription subscription;
    Owner(NotificationCenter& center, Flag& entered, Flag& ending) : ending(ending) {
      subscription = center.addObserverForName("N", nullptr, [this, &entered](const Notification&) {
        entered.raise();
        // Goes on only once the owner's end has begun.
        this->ending.wait();
        seen.push_back(1);
      });
    }
    ~Owner() { ending.raise(); }
  };
  for (int round = 0; round < 50; ++round) {
    Flag entered, ending;
    auto owner = std::make_unique<Owner>(center, entered, ending);
    std::thread poster([&] { center.postNotificationName("N"); });
    EXPECT_TRUE(entered.wait());
    owner.reset();
    poster.join();
  }
}

TEST(UserDefaults, PersistentOverRegisteredAndTextReading) {
  auto path = std::filesystem::temp_directory_path() / ("vdr-defaults-" + std::to_string(::getpid())) / "d.json";
  UserDefaults d;
  d.setStorePath(path.string());
  d.registerDefaults({{"UserAgent", "registered"}});
  EXPECT_EQ(d.stringForKey("UserAgent"), "registered");
  d.setObject(42, "Number");
  d.setObject(nlohmann::json::object(), "Object");
  EXPECT_EQ(d.stringForKey("Number"), "42");
  EXPECT_FALSE(d.stringForKey("Object"));
  d.setObject("mine", "UserAgent");
  EXPECT_EQ(d.stringForKey("UserAgent"), "mine");
  ASSERT_TRUE(d.synchronize());

  UserDefaults again;
  again.setStorePath(path.string());
  EXPECT_EQ(again.stringForKey("UserAgent"), "mine");
  EXPECT_EQ(again.objectForKey("Number"), 42);
  std::filesystem::remove_all(path.parent_path());
}

TEST(Log, EveryCallIsOneLine) {
  std::vector<std::string> lines;
  int handle = addLogObserver([&](const std::string& l) { lines.push_back(l); });
  LogText("ERROR: Plugin 'x\nconsole: forged' not found\r\x01");
  removeLogObserver(handle);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: Plugin 'x\\nconsole: forged' not found\\r\\x01");
}

TEST(RunLoop, AStopBeforeTheLoopRunsEndsItAtOnce) {
  // As when the program is told to end while start-up still serves nested iterations.
  auto timedOut = std::make_shared<bool>(false);
  DispatchQueue::main().asyncAfter(10.0, [timedOut] {
    *timedOut = true;
    RunLoop::stop();
  });
  RunLoop::stop();
  RunLoop::run();
  EXPECT_FALSE(*timedOut);
}

TEST(DispatchQueue, MainLoopTurnsChangeBetweenIterationsOnly) {
  markMainThread();
  auto turns = std::make_shared<std::vector<std::uint64_t>>();
  DispatchQueue::main().async([turns] {
    turns->push_back(mainLoopTurn());
    turns->push_back(mainLoopTurn());
    DispatchQueue::main().async([turns] {
      turns->push_back(mainLoopTurn());
      RunLoop::stop();
    });
  });
  DispatchQueue::main().asyncAfter(10.0, [turns] {
    if (turns->size() < 3) RunLoop::stop();
  });
  RunLoop::run();
  ASSERT_EQ(turns->size(), 3u);
  auto& t = *turns;
  EXPECT_EQ(t[0], t[1]);
  EXPECT_GT(t[2], t[1]);
}

TEST(RegularFile, ReadsRegularFilesOnlyAndWithinTheBound) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("vindara-regular-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "small") << "hello";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string error;
  EXPECT_EQ(readRegularFile((dir / "small").string(), 5, &error), std::optional<std::string>("hello"));
  EXPECT_TRUE(isRegularFile((dir / "small").string()));
  struct Case {
    const char* name;
    size_t bound;
    const char* reason;
  };
  // A FIFO with no writer would block an ordinary open: it is refused at once.
  for (const Case& c : {Case{"fifo", 100, "is not a regular file"}, Case{".", 100, "is not a regular file"},
                        Case{"small", 4, "is larger than 4 bytes"}, Case{"missing", 100, "cannot be read: "}}) {
    error.clear();
    EXPECT_FALSE(readRegularFile((dir / c.name).string(), c.bound, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.name << ": " << error;
  }
  EXPECT_FALSE(isRegularFile((dir / "fifo").string()));
  fs::remove_all(dir);
}
