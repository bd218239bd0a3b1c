// Native cookies reach the web view: at the next navigation and on syncCookiesWithWebLayer.
#include <gtest/gtest.h>

#include "../support/TestHttpServer.h"
#include "../support/TestSupport.h"
#include "platform/foundation/HTTPCookieStorage.h"
#include "platform/shell/PluginRegistry.h"

using nlohmann::json;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

class AllowEverything : public platform::shell::BridgePlugin {
 public:
  std::optional<bool> shouldOverrideLoad(const platform::foundation::URLRequest&, int) override { return true; }
};

class CookieSync : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::shell::PluginRegistry::shared().registerServiceClass("AllowEverything",
                                                                   [] { return std::make_shared<AllowEverything>(); });
    auto config = testsupport::defaultConfig();
    config["services"]["Cookies"] = {{"class", "VDRCookieMaster"}};
    config["services"]["Engine"] = {{"class", "VDRWKWebViewEngine"}};
    config["services"]["Allow"] = {{"class", "AllowEverything"}, {"onload", true}};
    app_.writeConfig(config);
    app_.write("www/index.html", R"(<title>cookies</title><script>
      window.answers = [];
      function call(service, action, args) {
        vindara.exec(function (v) { answers.push(['ok', action, v]); },
                     function (e) { answers.push(['error', action, e]); }, service, action, args);
      }
    </script>)");
    shell_ = RunningShell::start(app_);
    server_.setPage("/page", "<title>served</title>");
    server_.setPage("/page2", "<title>served again</title>");
  }

  // Runs syncCookiesWithWebLayer, then waits for the answer of a call made after it: the page's
  // calls run in order, so the copy has been queued into the web view's store by then.
  void syncAndWait() {
    int answered = shell_->eval("answers.length").json.get<int>();
    shell_->eval("call('Engine', 'syncCookiesWithWebLayer', []); call('Cookies', 'getCookies', ['http://x.invalid/'])");
    ASSERT_TRUE(shell_->waitFor("answers.length === " + std::to_string(answered + 1)));
  }

  // The web view's own cookies, as name=value texts.
  std::vector<std::string> webViewCookies() {
    std::optional<std::vector<std::string>> names;
    shell_->webView()->httpCookieStore().getAllCookies([&](std::vector<platform::foundation::HTTPCookie> cookies) {
      names.emplace();
      for (const auto& c : cookies) names->push_back(c.name + "=" + c.value);
    });
    EXPECT_TRUE(testsupport::runUntil([&] { return names.has_value(); }));
    return names.value_or(std::vector<std::string>{});
  }

  testsupport::TestHttpServer server_;
  TestApp app_;
  std::unique_ptr<RunningShell> shell_;
};

}  // namespace

TEST_F(CookieSync, ASetCookieReachesTheServerAndThePageAfterTheNextNavigation) {
  shell_->eval("call('Cookies', 'setCookies', [" + json(server_.url("/")).dump() + ", {flavour: 'oat', size: 'xl'}])");
  ASSERT_TRUE(shell_->waitFor("answers.length === 1"));
  EXPECT_EQ(shell_->eval("JSON.stringify(answers[0])").json, R"(["ok","setCookies","Cookies have been set"])");

  // The copy at a navigation's start does not wait, so the very first request may leave before
  // it lands; the navigation after it certainly carries the cookies.
  for (const char* path : {"/page", "/page2"}) {
    int before = shell_->pagesLoaded();
    shell_->eval("location.href = " + json(server_.url(path)).dump());
    ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  }
  ASSERT_FALSE(server_.requests().empty());
  auto headers = server_.requests().back().headers;
  std::string sent = headers["cookie"];
  EXPECT_EQ(server_.requests().back().path, "/page2");
  EXPECT_NE(sent.find("flavour=oat"), std::string::npos) << sent;
  EXPECT_NE(sent.find("size=xl"), std::string::npos) << sent;
  auto documentCookie = shell_->eval("document.cookie").json.get<std::string>();
  EXPECT_NE(documentCookie.find("flavour=oat"), std::string::npos) << documentCookie;
}

TEST_F(CookieSync, SyncCopiesIntoTheWebViewAndNeverAnswers) {
  // An empty shared store changes nothing.
  platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage().setStorePath(
      (app_.path() / "empty-cookies.txt").string());
  auto before = webViewCookies();
  syncAndWait();
  EXPECT_EQ(webViewCookies(), before);
  auto has = [&](const std::string& cookie) {
    auto all = webViewCookies();
    return std::find(all.begin(), all.end(), cookie) != all.end();
  };

  shell_->eval("call('Cookies', 'setCookieValue', [" + json(server_.url("/")).dump() + ", 'token', 't1'])");
  ASSERT_TRUE(shell_->waitFor("answers.length === 2"));
  shell_->eval("call('Engine', 'syncCookiesWithWebLayer', [])");
  ASSERT_TRUE(testsupport::runUntil([&] { return has("token=t1"); }, 10));

  // Deleting from the shared store leaves the web view's copy.
  shell_->eval("call('Cookies', 'clearCookies', [])");
  ASSERT_TRUE(shell_->waitFor("answers.length === 3"));
  EXPECT_TRUE(platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage().cookies().empty());
  syncAndWait();
  EXPECT_TRUE(has("token=t1"));
  // The engine's actions send no answer: only the marker calls were answered.
  EXPECT_EQ(shell_->eval("answers.map(function (a) { return a[1]; }).join()").json,
            "getCookies,setCookieValue,clearCookies,getCookies");
}

TEST_F(CookieSync, SwipeGesturesFollowTheArgument) {
  struct Case {
    const char* args;
    bool on;
  } cases[] = {{"[true]", true},    {"[false]", false}, {"[1]", true},     {"[0]", false},
               {"['true']", false}, {"[2.5]", true},    {"[null]", false}, {"[]", false}};
  for (const auto& c : cases) {
    shell_->webView()->setAllowsBackForwardNavigationGestures(!c.on);
    shell_->eval(std::string("call('Engine', 'allowsBackForwardNavigationGestures', ") + c.args + ")");
    EXPECT_TRUE(
        testsupport::runUntil([&] { return shell_->webView()->allowsBackForwardNavigationGestures() == c.on; }, 5))
        << c.args;
  }
  EXPECT_EQ(shell_->eval("answers.length").json, 0);
}
