// Navigation decisions and events of the engine, on a real web view with a real HTTP server.
#include <gtest/gtest.h>

#include "../support/TestHttpServer.h"
#include "../support/TestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "web/VDRUserAgentUtil.h"

using nlohmann::json;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

// A service with a navigation veto: it answers as told for other.html and allows the rest;
// it records what it was asked about other.html.
class Veto : public platform::shell::BridgePlugin {
 public:
  // Shared by all Veto objects, so the entries of several services stand in one list in the order
  // in which they were asked. start() empties it for each test.
  static inline std::vector<std::string> asked;
  explicit Veto(std::string name, bool allow) : name_(std::move(name)), allow_(allow) {}
  std::optional<bool> shouldOverrideLoad(const platform::foundation::URLRequest& request, int type) override {
    // Other addresses are allowed without a record, so the start page can load whatever the
    // service was told to answer, and server pages pass too.
    if (request.url.absoluteString().find("other.html") == std::string::npos) return true;
    asked.push_back(name_ + " " + std::to_string(type) + " " + request.url.absoluteString());
    return allow_;
  }

 private:
  std::string name_;
  bool allow_;
};

class Navigation : public ::testing::Test {
 protected:
  // Starts the shell with the given veto services (class name -> answer) loaded at start-up,
  // listed in config.json in this order.
  void start(const std::vector<std::pair<std::string, bool>>& vetoes, json preferences = json::object()) {
    Veto::asked.clear();
    // A plain json object sorts its keys, which would lose the order of the services. The ordered
    // kind keeps them as they are added, and the text is written directly below so that this order
    // reaches config.json.
    auto config = nlohmann::ordered_json::parse(testsupport::defaultConfig(std::move(preferences)).dump());
    config["services"]["Cookies"] = {{"class", "VDRCookieMaster"}};
    config["services"]["Engine"] = {{"class", "VDRWKWebViewEngine"}};
    for (const auto& [name, allow] : vetoes) {
      // The lambda gets copies of the name and the answer, because it stays in the registry after
      // the loop and the caller's list are gone.
      platform::shell::PluginRegistry::shared().registerServiceClass(
          name, [name = name, allow = allow] { return std::make_shared<Veto>(name, allow); });
      config["services"][name] = {{"class", name}, {"onload", true}};
    }
    app_.write("config.json", config.dump(2));
    app_.write("www/index.html", "<title>start</title><a id=link href='other.html'>x</a>");
    app_.write("www/other.html", "<title>other</title>");
    app_.write("www/error.html", "<title>error page</title>");
    shell_ = RunningShell::start(app_);
    // Cleared again after start-up, so the counts that waitUntilAsked compares begin with the
    // test's own navigation.
    Veto::asked.clear();
    openURLs_.clear();
    // The callback writes into a member of this fixture, which is why TearDown cancels the
    // subscription before the fixture is destroyed.
    openURLSubscription_ = platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
        platform::shell::PluginHandleOpenURLNotification, nullptr, [this](const platform::foundation::Notification& n) {
          openURLs_.push_back(n.objectAs<platform::foundation::URL>()->absoluteString());
        });
  }
  void TearDown() override { openURLSubscription_.cancel(); }

  // Clicks a link to `href` in the page. The navigation's decision comes later: wait for its effect.
  void click(const std::string& href) {
    shell_->eval("var a = document.createElement('a'); a.href = " + json(href).dump() +
                 "; document.body.appendChild(a); a.click(); 0");
  }
  // The decision for a navigation runs in one go: once a service was asked, every question and
  // the decision are done.
  void waitUntilAsked(size_t count) {
    // Waits for at least this many questions; a test that allows no more compares the list
    // afterwards. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(testsupport::runUntil([&] { return Veto::asked.size() >= count; })) << "services asked";
  }
  std::string currentURL() {
    auto url = shell_->webView()->URL();
    return url ? url->absoluteString() : "(none)";
  }

  TestApp app_;
  // Declared after app_, so it is destroyed first and the shell is gone before the app whose files
  // it shows.
  std::unique_ptr<RunningShell> shell_;
  std::vector<std::string> openURLs_;
  platform::foundation::Subscription openURLSubscription_;
};

}  // namespace

TEST_F(Navigation, TelephonePrefixGoesToTheSystem) {
  start({});
  std::string start = currentURL();
  auto& application = platform::ui::Application::sharedApplication();
  click("tel:+4930123");
  // The rule looks at the first letters of the address and not at the whole scheme, so telnet is
  // handed to the system just like tel.
  click("telnet://host.example");
  ASSERT_TRUE(testsupport::runUntil([&] { return application.openedURLs().size() >= 2; }));
  auto opened = application.openedURLs();
  EXPECT_EQ(opened, (std::vector<std::string>{"tel:+4930123", "telnet://host.example"}));
  EXPECT_EQ(currentURL(), start);
  // An address handed to the system is not announced to the services as well.
  EXPECT_TRUE(openURLs_.empty());
}

TEST_F(Navigation, TheTelephoneRuleIsCaseSensitive) {
  // WebKit writes the scheme of a page's address in lower case before asking, so this case is
  // put to the decision directly.
  start({});
  auto handedOver = platform::ui::Application::sharedApplication().openedURLs().size();
  auto upper = platform::foundation::URL::URLWithString("TEL:+4930999");
  ASSERT_TRUE(upper);
  // Stays empty until the handler is called. The check below follows without a wait, so it also
  // demands that the decision is made before the engine's method returns.
  std::optional<platform::webkit::NavigationActionPolicy> decision;
  platform::webkit::NavigationAction action{platform::foundation::URLRequest(*upper),
                                            platform::webkit::NavigationType::LinkActivated,
                                            platform::webkit::FrameInfo{}};
  shell_->engine()->webViewDecidePolicyForNavigationActionDecisionHandler(
      *shell_->webView(), action, [&](platform::webkit::NavigationActionPolicy p) { decision = p; });
  EXPECT_EQ(decision, platform::webkit::NavigationActionPolicy::Cancel);
  EXPECT_EQ(platform::ui::Application::sharedApplication().openedURLs().size(), handedOver);
  EXPECT_EQ(openURLs_, std::vector<std::string>{"TEL:+4930999"}) << "announced by the default rule instead";
}

TEST_F(Navigation, WithoutAVetoFilesLoadAndOtherAddressesAreAnnounced) {
  start({});
  click("https://example.invalid/page");
  ASSERT_TRUE(testsupport::runUntil([&] { return !openURLs_.empty(); }));
  EXPECT_EQ(openURLs_, std::vector<std::string>{"https://example.invalid/page"});
  // Counted only after the web address has been announced, so the wait below is for the file page.
  int before = shell_->pagesLoaded();
  click("other.html");
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  EXPECT_NE(currentURL().find("other.html"), std::string::npos);
}

TEST_F(Navigation, TheFirstRefusalCancelsAndStopsTheQuestions) {
  start({{"ZVetoNo", false}, {"AVetoYes", true}});
  click("other.html");
  waitUntilAsked(1);
  // The single entry shows that AVetoYes was not asked after the refusal, although its name sorts
  // first. The 0 is the navigation type passed for a clicked link.
  EXPECT_EQ(Veto::asked, std::vector<std::string>{"ZVetoNo 0 file://" + (app_.path() / "www/other.html").string()});
  EXPECT_NE(currentURL().find("index.html"), std::string::npos);
}

TEST_F(Navigation, ServicesAreAskedInTheOrderTheConfigurationListsThem) {
  // Neither the alphabetical order of the classes nor its reverse: the order of config.json.
  start({{"MiddleYes", true}, {"ZuletztYes", true}, {"AnfangNo", false}});
  click("other.html");
  waitUntilAsked(3);
  std::vector<std::string> askedNames;
  for (const auto& line : Veto::asked) askedNames.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(askedNames, (std::vector<std::string>{"MiddleYes", "ZuletztYes", "AnfangNo"}));
  EXPECT_NE(currentURL().find("index.html"), std::string::npos) << "the last service refused";
}

TEST_F(Navigation, AnyYesAllowsAndEveryServiceIsAskedUntilARefusal) {
  start({{"AVetoYes", true}, {"BVetoNo", false}});
  click("other.html");
  waitUntilAsked(2);
  // A yes does not settle the matter: the second service is still asked, and its refusal keeps the
  // start page in place.
  ASSERT_EQ(Veto::asked.size(), 2u);
  EXPECT_NE(currentURL().find("index.html"), std::string::npos);
}

TEST_F(Navigation, AYesLetsANonFileAddressLoad) {
  // Without a service that says yes, an address that is not a file is cancelled and announced;
  // this one answer is what lets the server's page load.
  start({{"AllowAll", true}});
  testsupport::TestHttpServer server;
  server.setPage("/page", "<title>served</title>");
  int before = shell_->pagesLoaded();
  click(server.url("/page"));
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  EXPECT_EQ(currentURL(), server.url("/page"));
  EXPECT_TRUE(openURLs_.empty());
}

TEST_F(Navigation, FailedNavigationShowsTheErrorPageWithTheEscapedMessage) {
  start({}, json{{"ErrorUrl", "error.html"}});
  testsupport::LogCapture log;
  int before = shell_->pagesLoaded();
  click("missing.html");
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  std::string url = currentURL();
  // The expected text stops where the reason begins, because the wording of the reason comes from
  // the web engine.
  EXPECT_NE(url.find("error.html?error=Failed%20to%20load%20webpage%20with%20error:%20"), std::string::npos) << url;
  bool logged = false;
  for (const auto& l : log.lines()) logged |= l.rfind("Failed to load webpage with error: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_EQ(log.count(url), 1) << "the error page's address is logged";
}

TEST_F(Navigation, OnlyTheFirstFinishedNavigationReleasesTheUserAgentLock) {
  start({});
  // The view controller's token is 0 once the start page has finished, which means that it no
  // longer holds the lock.
  EXPECT_EQ(shell_->viewController()->userAgentLockToken(), 0);
  // The lock is free after the start page: a new holder gets it at once.
  long holder = 0;
  // When the lock is free the callback runs inside this call, so holder can be checked on the next
  // line without waiting.
  web::VDRUserAgentUtil::acquireLock([&](long t) { holder = t; });
  ASSERT_NE(holder, 0);
  int before = shell_->pagesLoaded();
  click("other.html");
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  // The second navigation released nothing: a further request still waits.
  bool waiterRan = false;
  // The test still holds the lock, so this request is queued. Had the second navigation released
  // the lock, the callback would have run here at once.
  web::VDRUserAgentUtil::acquireLock([&](long) { waiterRan = true; });
  EXPECT_FALSE(waiterRan);
  // Releasing passes the lock to the waiting request within the call, so waiterRan is already true
  // on the next line.
  web::VDRUserAgentUtil::releaseLock(&holder);
  EXPECT_TRUE(waiterRan);
}

TEST_F(Navigation, NewWindowsAndEmbeddedFramesMeetTheSameRules) {
  start({});
  auto before = platform::ui::Application::sharedApplication().openedURLs().size();
  shell_->eval("window.open('tel:+4930555'); 0");
  ASSERT_TRUE(testsupport::runUntil(
      [&] { return platform::ui::Application::sharedApplication().openedURLs().size() > before; }));
  auto opened = platform::ui::Application::sharedApplication().openedURLs();
  // Exactly one more address: asking for a new window must not hand the link over twice.
  ASSERT_EQ(opened.size(), before + 1) << "window.open of a telephone link is handed over";
  EXPECT_EQ(opened.back(), "tel:+4930555");

  shell_->eval(
      "var f = document.createElement('iframe'); f.src = 'https://frame.invalid/x'; document.body.appendChild(f); 0");
  EXPECT_TRUE(testsupport::runUntil([&] { return !openURLs_.empty(); }, 5));
  EXPECT_EQ(openURLs_, std::vector<std::string>{"https://frame.invalid/x"});
  // The refusal concerns the frame alone, and the page around it stays where it was.
  EXPECT_NE(currentURL().find("index.html"), std::string::npos);
}

TEST_F(Navigation, ALoadThatOutlastsItsTimeOutFails) {
  // The server's address is not a file, so without the yes from AllowAll the load would be
  // cancelled before a request could time out.
  start({{"AllowAll", true}}, json{{"ErrorUrl", "error.html"}});
  testsupport::TestHttpServer server;
  server.setNeverAnswers("/slow");
  testsupport::LogCapture log;
  int before = shell_->pagesLoaded();
  // The last argument is the time-out of 1 second. The load goes through the engine because a
  // clicked link could not carry such a limit; the wait below allows 10, well above it.
  platform::foundation::URLRequest request(*platform::foundation::URL::URLWithString(server.url("/slow")),
                                           platform::foundation::URLRequestCachePolicy::UseProtocolCachePolicy, 1.0);
  shell_->engine()->loadRequest(request);
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }, 10));
  EXPECT_EQ(log.count("Failed to load webpage with error: The request timed out."), 1);
  EXPECT_NE(currentURL().find("error.html?error="), std::string::npos) << currentURL();
}

TEST_F(Navigation, ANavigationThatReplacesAnotherIsNoFailure) {
  start({}, json{{"ErrorUrl", "error.html"}});
  testsupport::TestHttpServer server;
  server.setNeverAnswers("/slow.png");
  // The page keeps loading while its image never arrives; leaving it cancels that load.
  app_.write("www/loading.html", "<title>loading</title><img src='" + server.url("/slow.png") + "'>");
  int before = shell_->pagesLoaded();
  click("loading.html");
  // Waits for the address and not for a finished page, since the missing image keeps this page
  // from finishing.
  ASSERT_TRUE(testsupport::runUntil([&] { return currentURL().find("loading.html") != std::string::npos; }));
  // The image request has to have arrived at the server, so that a load is really under way when
  // the next click replaces it.
  ASSERT_TRUE(testsupport::runUntil([&] {
    for (const auto& r : server.requests()) {
      if (r.path == "/slow.png") return true;
    }
    return false;
  }));
  click("other.html");
  // loading.html never finished and so did not raise the count; the first page to do so is the one
  // that replaced it, or the error page if the cancellation had been taken for a failure.
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  // The cancelled load's failure was reported before the page that replaced it finished.
  EXPECT_NE(currentURL().find("other.html"), std::string::npos) << currentURL();
}
