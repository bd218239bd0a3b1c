// The shared cookie store's file: what may reach it, what it reads, and that it is always whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/foundation/HTTPCookieStorage.h"

using platform::foundation::HTTPCookie;
using platform::foundation::HTTPCookieProperties;
using platform::foundation::HTTPCookieStorage;

namespace {

class CookieStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vdr-cookie-store-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    store().setStorePath(file());
  }
  void TearDown() override {
    store().setStorePath("");
    std::filesystem::remove_all(dir_);
  }
  HTTPCookieStorage& store() { return HTTPCookieStorage::sharedHTTPCookieStorage(); }
  std::string file() const { return (dir_ / "cookies.txt").string(); }
  // The store as the next start of the program reads it.
  std::vector<HTTPCookie> reopened() {
    store().setStorePath(file());
    return store().cookies();
  }
  std::string fileText() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
};

HTTPCookie persistent(std::string name, std::string value, std::string domain = "example.org") {
  HTTPCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = "/";
  c.expiresDate = std::chrono::system_clock::now() + std::chrono::hours(24);
  return c;
}

}  // namespace

TEST(CookieDomain, OnlyHostNamesAndAddressesMakeACookie) {
  struct Case {
    std::string origin;
    bool makesCookie;
  } cases[] = {
      {"http://example.org/", true},
      {"https://Sub.Example.ORG:8443/path", true},
      {"http://127.0.0.1:8765/", true},
      {"http://[::1]/", true},
      {"http://under_score.example/", true},
      {"http://xn--bcher-kva.example/", true},
      // The host of the line-injection attempt, and its parts one by one.
      {"http://x%0A.victim.example%09TRUE%09%2F%09TRUE%094102444800%09injected%09a%3Db%3Bc%09None%0Ay/", false},
      {"http://exa%09mple.org/", false},
      {"http://exa%0Dmple.org/", false},
      {"http://exa%20mple.org/", false},
      {"http://%23HttpOnly_example.org/", false},
      {"http://a..b/", false},
      {"http://a.b./", false},
      {"http://quote%22.example/", false},
      {"http://" + std::string(64, 'a') + ".example/", false},
      {"http://" + std::string(63, 'a') + ".example/", true},
  };
  for (const auto& c : cases) {
    HTTPCookieProperties p;
    p.name = "n";
    p.value = "v";
    p.path = "/";
    p.originURL = c.origin;
    EXPECT_EQ(HTTPCookie::cookieWithProperties(p).has_value(), c.makesCookie) << c.origin;
  }
  // A domain given as such follows the same rule; a leading dot covers subdomains.
  for (auto [domain, ok] : std::map<std::string, bool>{{".example.org", true}, {"example.org\n", false}, {"", false}}) {
    HTTPCookieProperties p{std::string("n"), std::string("v"), std::string("http://example.org/"),
                           domain,           std::string("/"), std::nullopt};
    auto cookie = HTTPCookie::cookieWithProperties(p);
    // An empty domain falls back to the origin's host.
    EXPECT_EQ(cookie.has_value(), ok || domain.empty()) << domain;
  }
}

TEST_F(CookieStore, ACookieThatCannotBeOneLineIsNotWritten) {
  // Cookies reach the store from servers too; whatever their fields hold, a line of the file is
  // one cookie.
  store().setCookie(persistent("plain", "1"));
  store().setCookie(persistent("tab", "a\tb\nexample.org\tFALSE\t/\tFALSE\t4102444800\tinjected\tx"));
  store().setCookie(persistent("line\nbreak", "1"));
  store().setCookie(persistent("n", "1", "bad\thost"));
  ASSERT_TRUE(store().synchronize());
  std::set<std::string> names;
  for (const auto& c : reopened()) names.insert(c.name);
  EXPECT_EQ(names, std::set<std::string>{"plain"}) << fileText();
}

TEST_F(CookieStore, ReadsTheFileOfAnEarlierRunAndWritesItBackAlike) {
  // Written as the earlier version of the store wrote it.
  std::ofstream(file()) << "# HTTP cookie file\n"
                           "example.org\tFALSE\t/\tFALSE\t4102444800\tplain\tv1\tLax\n"
                           ".example.org\tTRUE\t/app\tTRUE\t4102444800\tsub\tv2\tNone\n"
                           "#HttpOnly_example.org\tFALSE\t/\tFALSE\t4102444800\thidden\tv3\tStrict\n"
                           "example.org\tFALSE\t/\tFALSE\t4102444800\told\tv4\n"
                           "example.org\tFALSE\t/\tFALSE\t1000\texpired\tx\tLax\n"
                           "too\tfew\tfields\n"
                           "\n";
  auto check = [](const std::vector<HTTPCookie>& cookies, size_t count) {
    std::map<std::string, HTTPCookie> byName;
    for (const auto& c : cookies) byName[c.name] = c;
    ASSERT_EQ(byName.size(), count);
    EXPECT_EQ(byName["plain"].value, "v1");
    EXPECT_EQ(byName["sub"].domain, ".example.org");
    EXPECT_EQ(byName["sub"].path, "/app");
    EXPECT_TRUE(byName["sub"].secure);
    EXPECT_TRUE(byName["hidden"].httpOnly);
    EXPECT_FALSE(byName["plain"].httpOnly);
    EXPECT_EQ(byName["old"].value, "v4");
    ASSERT_TRUE(byName["plain"].expiresDate);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*byName["plain"].expiresDate), 4102444800);
  };
  check(reopened(), 4);
  // A change makes the store write its file anew, in the same form.
  store().setCookie(persistent("added", "v5"));
  ASSERT_TRUE(store().synchronize());
  check(reopened(), 5);
}

TEST_F(CookieStore, AKillAtAnyMomentLeavesEveryCookie) {
  // A writer replaces 3000 cookies per round and writes them out; it is killed at a different
  // moment each time, and the file must then hold all 3000, all from one round.
  constexpr int kCookies = 3000;
  for (int attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string count = std::to_string(kCookies);
    std::string path = file();
    char* args[] = {const_cast<char*>(COOKIE_STORE_WRITER), path.data(), count.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, COOKIE_STORE_WRITER, &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // After a whole round is on disk, the kill falls in the next one: early on while the cookies
    // are replaced, later while the file is being written.
    int rounds = 1 + attempt % 4;
    char byte;
    for (int r = 0; r < rounds; ++r) ASSERT_EQ(read(out[0], &byte, 1), 1) << "the writer ended early";
    if (attempt >= 4) {
      // Kill it once its next temporary file shows, or at the end of its round if none was seen.
      struct pollfd roundDone {
        out[0], POLLIN, 0
      };
      bool seen = false;
      while (!seen && poll(&roundDone, 1, 0) == 0) {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
          seen |= entry.path().filename() != "cookies.txt";
        }
      }
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);

    auto cookies = reopened();
    std::set<std::string> values;
    for (const auto& c : cookies) values.insert(c.value);
    EXPECT_EQ(cookies.size(), static_cast<size_t>(kCookies));
    EXPECT_EQ(values.size(), 1u);
    store().setStorePath("");
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != "cookies.txt") std::filesystem::remove(entry.path());
    }
    if (HasFailure()) break;
  }
}
