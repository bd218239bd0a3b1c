// The cookie service's actions against the shared cookie store (no display needed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "../support/RecordingDelegate.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "web/VDRCookieMaster.h"

using nlohmann::json;
using platform::foundation::HTTPCookie;
using platform::foundation::HTTPCookieStorage;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

namespace {

using testsupport::RecordingDelegate;

// Runs the service's actions directly, without a page: call() hands it a command and reads the
// answer from the recording delegate. The cookie store is one object shared by the whole process,
// so each test points it at a file in a directory of its own and moves it away again at the end.
// GoogleTest builds a new fixture for each test, so the delegate and the service start fresh.
class CookieService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("vdr-cookies-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    HTTPCookieStorage::sharedHTTPCookieStorage().setStorePath((dir_ / "cookies.txt").string());
    service_->setCommandDelegate(delegate_);
  }
  void TearDown() override {
    // The store outlives the test, so it leaves this file before the directory is removed.
    HTTPCookieStorage::sharedHTTPCookieStorage().setStorePath("");
    std::filesystem::remove_all(dir_);
  }

  // Runs one action and answers its one result.
  BridgeResult call(const std::string& action, json args) {
    // Counted first because the delegate keeps the answers of earlier calls in the same test; only
    // the growth by one belongs to this action.
    auto before = delegate_->sent().size();
    // The form in which a page posts a command: callback id, service, action, arguments.
    auto command = BridgeCommand::fromJson(json{"Cookies1", "Cookies", action, args});
    service_->performAction(action, *command);
    auto sent = delegate_->sent();
    EXPECT_EQ(sent.size(), before + 1) << action << " " << args.dump() << " must answer exactly once";
    EXPECT_EQ(sent.back().first, "Cookies1");
    return sent.back().second;
  }
  static void expectAnswer(const BridgeResult& r, BridgeStatus status, const json& message) {
    EXPECT_EQ(r.status(), status);
    EXPECT_EQ(r.message(), message);
  }
  HTTPCookieStorage& store() { return HTTPCookieStorage::sharedHTTPCookieStorage(); }

  std::filesystem::path dir_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<web::VDRCookieMaster> service_ = std::make_shared<web::VDRCookieMaster>();
};

}  // namespace

TEST_F(CookieService, BadArgumentsAnswerOnceWithAClearError) {
  // Each args value is a list of arguments; {nullptr} is a list holding one null. The address is
  // checked before the rest: a missing or non-text one is "URL was null", one that does not parse
  // is "Invalid URL", and only then do name and value count. For getCookieValue a missing or
  // non-text name gives the same answer as an unknown cookie.
  struct Case {
    const char* action;
    json args;
    const char* message;
  } cases[] = {
      {"getCookies", json::array(), "URL was null"},
      {"setCookies", json::array(), "URL was null"},
      {"getCookieValue", json::array(), "URL was null"},
      {"setCookieValue", json::array(), "URL was null"},
      {"getCookies", {nullptr}, "URL was null"},
      {"getCookies", {42}, "URL was null"},
      {"setCookies", {{{"a", "b"}}, {{"a", "b"}}}, "URL was null"},
      {"getCookies", {"not an address"}, "Invalid URL"},
      {"setCookieValue", {"http://a b/", "n", "v"}, "Invalid URL"},
      {"setCookies", {"http://example.org/"}, "Cookies must be an object of name to value"},
      {"setCookies", {"http://example.org/", "a=b"}, "Cookies must be an object of name to value"},
      {"setCookieValue", {"http://example.org/", "n"}, "Cookie name and value must be text"},
      {"setCookieValue", {"http://example.org/", 5, "v"}, "Cookie name and value must be text"},
      {"setCookieValue", {"http://example.org/", "n", 5}, "Cookie name and value must be text"},
      {"getCookieValue", {"http://example.org/"}, "No cookie found"},
      {"getCookieValue", {"http://example.org/", 7}, "No cookie found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    expectAnswer(call(c.action, c.args), BridgeStatus::Error, c.message);
  }
  // A refused call must not leave a cookie behind.
  EXPECT_TRUE(store().cookies().empty());
}

TEST_F(CookieService, SetAndReadCookies) {
  // An empty text is a valid value and is stored, while the number 5 is passed over without
  // failing the call.
  expectAnswer(call("setCookies", {"http://example.org/app", {{"session", "abc"}, {"empty", ""}, {"skipped", 5}}}),
               BridgeStatus::OK, "Cookies have been set");
  expectAnswer(call("setCookieValue", {"http://example.org/", "plain", "v1"}), BridgeStatus::OK, "Set cookie executed");

  // getCookies answers with JSON as text, which has to be parsed, whereas getCookieValue answers
  // with an object.
  auto all = json::parse(call("getCookies", {"http://example.org/any/path"}).message().get<std::string>());
  EXPECT_EQ(all, (json{{"session", "abc"}, {"empty", ""}, {"plain", "v1"}}));
  // Only that host: no cookies elsewhere, which is an empty object and OK.
  expectAnswer(call("getCookies", {"http://other.example/"}), BridgeStatus::OK, "{}");

  expectAnswer(call("getCookieValue", {"http://example.org/", "empty"}), BridgeStatus::OK, json{{"cookieValue", ""}});
  // Cookie names are case-sensitive, so SESSION does not find session.
  expectAnswer(call("getCookieValue", {"http://example.org/", "SESSION"}), BridgeStatus::Error, "No cookie found");

  auto cookies = store().cookies();
  ASSERT_EQ(cookies.size(), 3u);
  for (const auto& cookie : cookies) {
    EXPECT_EQ(cookie.domain, "example.org");
    // The path is "/" even for the cookies set from /app, which is why they were visible at
    // /any/path above.
    EXPECT_EQ(cookie.path, "/");
    // setCookies gives its cookies an expiry and setCookieValue does not, so only "plain" ends
    // with the session.
    EXPECT_EQ(cookie.isSessionOnly(), cookie.name == "plain") << cookie.name;
  }
}

TEST_F(CookieService, SameNameOnTwoPathsLaterWinsForGetCookiesFirstForGetCookieValue) {
  // Made directly through the store's own type, because the service's actions store their cookies
  // under "/" and could not give two paths to one name.
  auto make = [](const char* value, const char* path) {
    return *HTTPCookie::cookieWithProperties({std::string("n"), std::string(value), std::string("http://example.org/"),
                                              std::nullopt, std::string(path), std::nullopt});
  };
  store().setCookie(make("short", "/"));
  store().setCookie(make("long", "/deep"));
  // The expected values are taken from the store's own order, so the test does not fix which path
  // comes first. If the store lists long before short, getCookies must answer short, since a later
  // entry replaces an earlier one of the same name, and getCookieValue must answer long.
  auto listed = store().cookiesForURL(*platform::foundation::URL::URLWithString("http://example.org/deep/x"));
  ASSERT_EQ(listed.size(), 2u);
  auto all = json::parse(call("getCookies", {"http://example.org/deep/x"}).message().get<std::string>());
  EXPECT_EQ(all["n"], listed.back().value);
  expectAnswer(call("getCookieValue", {"http://example.org/deep/x", "n"}), BridgeStatus::OK,
               json{{"cookieValue", listed.front().value}});
}

TEST_F(CookieService, EmptyObjectSetsNothingAndClearEmptiesEveryDomain) {
  // An object without entries is still an object, so this succeeds, unlike the missing object in
  // the bad-argument cases.
  expectAnswer(call("setCookies", {"http://example.org/", json::object()}), BridgeStatus::OK, "Cookies have been set");
  EXPECT_TRUE(store().cookies().empty());
  call("setCookies", {"http://a.example/", {{"x", "1"}}});
  call("setCookieValue", {"https://b.example/", "y", "2"});
  ASSERT_EQ(store().cookies().size(), 2u);
  auto cleared = call("clearCookies", json::array());
  EXPECT_EQ(cleared.status(), BridgeStatus::OK);
  // Success without a message, so the kind is checked instead of a text.
  EXPECT_EQ(cleared.messageKind(), BridgeResult::MessageKind::None);
  EXPECT_TRUE(store().cookies().empty());
}

TEST_F(CookieService, TheStoreIsTheUsersAlone) {
  // SetUp made only dir_, so the store has to create the "app" directory itself when it writes.
  auto nested = dir_ / "app" / "cookies.txt";
  store().setStorePath(nested.string());
  call("setCookies", {"http://example.org/", {{"kept", "1"}}});
  ASSERT_TRUE(store().synchronize());
  namespace fs = std::filesystem;
  // The mask leaves the nine permission bits, which must be exactly 0700. For the file below only
  // the group's and others' bits are checked, and they must all be clear.
  EXPECT_EQ(fs::status(nested.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(nested).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(CookieService, CookiesWithAnExpiryOutliveARestartSessionCookiesDoNot) {
  // Taken before the call, so the cookie's expiry may lie slightly later than the one worked out
  // from this moment; the five seconds below allow for that.
  auto before = std::chrono::system_clock::now();
  call("setCookies", {"http://example.org/", {{"kept", "1"}}});
  call("setCookieValue", {"http://example.org/", "gone", "2"});
  auto cookies = store().cookies();
  ASSERT_EQ(cookies.size(), 2u);
  for (const auto& c : cookies) {
    if (c.name != "kept") continue;
    // Must be fatal, as the optional is dereferenced just below.
    ASSERT_TRUE(c.expiresDate);
    auto expected = web::VDRCookieMaster::expiryForCookiesSetAt(before);
    EXPECT_LT(std::chrono::abs(*c.expiresDate - expected), std::chrono::seconds(5));
  }
  // The store read anew from its file, as at the next start.
  ASSERT_TRUE(store().synchronize());
  // Setting the path again, even to the same file, makes the store drop what it holds and read the
  // file.
  store().setStorePath((dir_ / "cookies.txt").string());
  auto after = store().cookies();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].name, "kept");
}

TEST_F(CookieService, AnAddressCannotWriteCookiesForOtherHosts) {
  // A host that smuggles the store's field and line separators: the cookie is refused (the answer
  // is OK, as for any cookie the store cannot make), and after a restart no host has a cookie.
  const std::string address =
      "http://x%0A.victim.example%09TRUE%09%2F%09TRUE%094102444800%09injected%09a%3Db%3Bc%09None%0Ay/";
  // In the address %0A is a line feed and %09 a tab. Written out decoded, the host would end its
  // line in the store's file and begin another one that reads as a cookie of .victim.example. Both
  // ways of setting a cookie are tried, with and without an expiry.
  expectAnswer(call("setCookies", {address, {{"pn", "pv"}}}), BridgeStatus::OK, "Cookies have been set");
  expectAnswer(call("setCookieValue", {address, "sn", "sv"}), BridgeStatus::OK, "Set cookie executed");
  EXPECT_TRUE(store().cookies().empty());
  ASSERT_TRUE(store().synchronize());
  // Read anew from the file, because an extra line would only become a cookie at this point.
  store().setStorePath((dir_ / "cookies.txt").string());
  EXPECT_TRUE(store().cookies().empty());
  expectAnswer(call("getCookies", {"http://a.victim.example/"}), BridgeStatus::OK, "{}");
}

TEST(CookieExpiry, ThreeCalendarMonthsAtTheSameTimeOfDay) {
  // tm counts years from 1900 and months from 0. A tm_isdst of -1 lets mktime work out whether
  // summer time applies on that date.
  auto local = [](int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  };
  // The reverse of local. Comparing calendar fields rather than durations keeps the test
  // independent of the time zone and of a change to summer time within the three months.
  auto parts = [](std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return std::vector<int>{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  };
  // A day that the target month lacks becomes that month's last day and does not run over into the
  // next: 30 November gives 28 February, or 29 in the leap year 2028, and 31 January gives 30
  // April. The last case keeps its day and only crosses the year's end.
  struct Case {
    std::vector<int> from, to;
  } cases[] = {
      {{2026, 11, 30, 9, 15}, {2027, 2, 28, 9, 15}},
      {{2027, 11, 30, 23, 59}, {2028, 2, 29, 23, 59}},
      {{2027, 1, 31, 12, 0}, {2027, 4, 30, 12, 0}},
      {{2026, 12, 17, 8, 0}, {2027, 3, 17, 8, 0}},
  };
  for (const auto& c : cases) {
    auto from = local(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4]);
    EXPECT_EQ(parts(web::VDRCookieMaster::expiryForCookiesSetAt(from)), c.to);
  }
}
