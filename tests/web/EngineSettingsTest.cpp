// The engine's configuration, settings table and web view, on a real web view.
#include <gtest/gtest.h>

#include "../support/TestSupport.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "web/VDRWKProcessPoolFactory.h"

using nlohmann::json;
using platform::shell::ShellSettings;
using platform::webkit::ScrollViewDecelerationRate;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

// Takes the app by reference so that a test can put more files into it first, as the symlink and
// error page tests do. Both the configuration and the page are written before the shell starts, so
// the given preferences count from start-up on; tests that change settings later call the engine
// directly.
std::unique_ptr<RunningShell> startWith(TestApp& app, json preferences, const std::string& page = "<title>t</title>") {
  app.writeConfig(testsupport::defaultConfig(std::move(preferences)));
  app.write("www/index.html", page);
  return RunningShell::start(app);
}

}  // namespace

TEST(EngineSettings, ConfigurationDefaultsAndPreferences) {
  TestApp app;
  auto shell = startWith(app, json::object());
  auto engine = shell->engine();

  // The settings are built here and handed straight to the engine, so the preferences the shell
  // was started with play no part in the result. An empty settings object shows what a
  // configuration gets when no key is present.
  auto defaults = engine->createConfigurationFromSettings(std::make_shared<ShellSettings>());
  EXPECT_FALSE(defaults->allowsInlineMediaPlayback());
  EXPECT_TRUE(defaults->mediaPlaybackRequiresUserAction());
  EXPECT_FALSE(defaults->suppressesIncrementalRendering());
  EXPECT_TRUE(defaults->mediaPlaybackAllowsAirPlay());
  EXPECT_TRUE(defaults->preferences().allowFileAccessFromFileURLs());
  EXPECT_TRUE(defaults->allowUniversalAccessFromFileURLs());
  EXPECT_EQ(defaults->processPool(), web::VDRWKProcessPoolFactory::sharedFactory().sharedProcessPool());

  // Each value is the opposite of the default checked above, so a key that was not found would
  // fail its check. The keys are written in mixed case because lookup ignores case, and the values
  // are a text, a boolean, a number and a text again: "true" and 1 must read as true, false and
  // "no" as false.
  auto set = engine->createConfigurationFromSettings(
      std::make_shared<ShellSettings>(json{{"allowinlinemediaplayback", "true"},
                                           {"MEDIAPLAYBACKREQUIRESUSERACTION", false},
                                           {"SuppressesIncrementalRendering", 1},
                                           {"MediaPlaybackAllowsAirPlay", "no"}}));
  EXPECT_TRUE(set->allowsInlineMediaPlayback());
  EXPECT_FALSE(set->mediaPlaybackRequiresUserAction());
  EXPECT_TRUE(set->suppressesIncrementalRendering());
  EXPECT_FALSE(set->mediaPlaybackAllowsAirPlay());
}

TEST(EngineSettings, SettingsTable) {
  TestApp app;
  auto shell = startWith(app, json::object());
  auto engine = shell->engine();
  auto view = shell->webView();

  // Without any preference.
  EXPECT_DOUBLE_EQ(view->configuration()->preferences().minimumFontSize(), 0.0);
  EXPECT_TRUE(view->scrollView().bounces());
  EXPECT_EQ(view->scrollView().decelerationRate(), ScrollViewDecelerationRate::Normal);
  EXPECT_FALSE(view->allowsBackForwardNavigationGestures());
  EXPECT_TRUE(view->allowsLinkPreview());

  // The key is matched without regard to case but the value is not: "fast" gives Fast while "Fast"
  // falls back to Normal. The WKWebView key wins whenever it is present, so "slow" there gives
  // Normal although the UIWebView key says "fast"; the latter counts only when the former is
  // absent.
  struct Case {
    json preferences;
    ScrollViewDecelerationRate rate;
  } rates[] = {
      {{{"WKWebViewDecelerationSpeed", "fast"}}, ScrollViewDecelerationRate::Fast},
      {{{"WKWebViewDecelerationSpeed", "Fast"}}, ScrollViewDecelerationRate::Normal},
      {{{"UIWebViewDecelerationSpeed", "fast"}}, ScrollViewDecelerationRate::Fast},
      {{{"WKWebViewDecelerationSpeed", "slow"}, {"UIWebViewDecelerationSpeed", "fast"}},
       ScrollViewDecelerationRate::Normal},
      {{{"wkwebviewdecelerationspeed", "fast"}}, ScrollViewDecelerationRate::Fast},
      {json::object(), ScrollViewDecelerationRate::Normal},
  };
  for (const auto& c : rates) {
    // Puts the opposite rate in place first, so the check passes only if updateSettings really
    // writes the rate. With empty preferences, for example, the view starts at Fast and has to be
    // set back to Normal.
    view->scrollView().setDecelerationRate(ScrollViewDecelerationRate::Fast == c.rate
                                               ? ScrollViewDecelerationRate::Normal
                                               : ScrollViewDecelerationRate::Fast);
    engine->updateSettings(ShellSettings(c.preferences));
    EXPECT_EQ(view->scrollView().decelerationRate(), c.rate) << c.preferences.dump();
  }

  // The text "false" has to be read as false. If any non-empty text counted as true, bouncing
  // would be switched off here.
  engine->updateSettings(ShellSettings(json{{"DisallowOverscroll", "false"}}));
  EXPECT_TRUE(view->scrollView().bounces());
  // All four settings now move away from the values checked at the top of the test.
  // DisallowOverscroll acts inverted: true there means that the scroll view's bounces becomes
  // false.
  engine->updateSettings(ShellSettings(json{{"disallowoverscroll", true},
                                            {"MinimumFontSize", 14},
                                            {"AllowBackForwardNavigationGestures", "YES"},
                                            {"Allow3DTouchLinkPreview", false}}));
  EXPECT_FALSE(view->scrollView().bounces());
  EXPECT_DOUBLE_EQ(view->configuration()->preferences().minimumFontSize(), 14);
  EXPECT_TRUE(view->allowsBackForwardNavigationGestures());
  EXPECT_FALSE(view->allowsLinkPreview());
}

TEST(EngineSettings, WebViewHasOneHandlerTheEngineAsNavigationDelegateAndTheShellsUserAgent) {
  TestApp app;
  auto shell = startWith(app, json{{"UserAgentSuffix", "SuffixApp/2.0"}});
  auto view = shell->webView();
  // Comparing the whole list, not searching it, also fails when a second handler has been added.
  EXPECT_EQ(view->configuration()->userContentController()->scriptMessageHandlerNames(),
            std::vector<std::string>{"vindara"});
  // The cast turns the engine's pointer into one to its NavigationDelegate base, so both sides are
  // addresses of the same kind and equality means the same object.
  EXPECT_EQ(view->navigationDelegate().get(),
            static_cast<platform::webkit::NavigationDelegate*>(shell->engine().get()));
  auto userAgent = shell->viewController()->userAgent();
  // Stops the test when there is no user agent, because the lines below dereference it.
  ASSERT_TRUE(userAgent);
  EXPECT_EQ(view->customUserAgent(), userAgent);
  EXPECT_EQ(shell->eval("navigator.userAgent").json, *userAgent);
  // " SuffixApp/2.0" is 14 characters long, one space and 13 for the suffix, so this compares
  // exactly the tail and also proves the space that separates it from the rest.
  EXPECT_EQ(userAgent->substr(userAgent->size() - 14), " SuffixApp/2.0");
  EXPECT_EQ(view->configuration()->processPool(), web::VDRWKProcessPoolFactory::sharedFactory().sharedProcessPool());
}

TEST(EngineSettings, UserAgentOverrideWins) {
  TestApp app;
  auto shell = startWith(app, json{{"UserAgentOverride", "Custom/1"}, {"UserAgentSuffix", "Ignored"}});
  // Full equality shows two things: the override replaces the usual text, and the suffix is not
  // appended to it.
  EXPECT_EQ(shell->eval("navigator.userAgent").json, "Custom/1");
}

TEST(EngineSettings, FilePagesReadTheirFolderAndNoWider) {
  TestApp app;
  app.write("secret.txt", "outside");
  app.write("www/data.txt", "inside");
  app.write("www/sub/deeper.txt", "deeper");
  // The link lies inside www but its target lies outside, so a check that looked only at the
  // address of link.txt would let the secret through.
  std::filesystem::create_symlink(app.path() / "secret.txt", app.path() / "www" / "link.txt");
  auto shell = startWith(app, json::object(), R"(<title>scope</title><script>
    window.reads = {};
    function read(name, url) {
      try {
        var x = new XMLHttpRequest();
        x.open('GET', url, false);
        x.send();
        reads[name] = x.responseText || '(empty ' + x.status + ')';
      } catch (e) { reads[name] = 'refused'; }
    }
    read('inside', 'data.txt');
    read('deeper', 'sub/deeper.txt');
    read('dotdotInside', 'sub/../data.txt');
    read('parent', '../secret.txt');
    read('absolute', 'file:///etc/hostname');
    read('symlink', 'link.txt');
    read('escaped', 'sub/%2e%2e/%2e%2e/secret.txt');
  </script>)");
  auto reads = json::parse(shell->eval("JSON.stringify(reads)").json.get<std::string>());
  EXPECT_EQ(reads["inside"], "inside");
  EXPECT_EQ(reads["deeper"], "deeper");
  // A path may contain ".." as long as it ends up inside the folder: sub/../data.txt is just
  // data.txt.
  EXPECT_EQ(reads["dotdotInside"], "inside");
  for (const char* refused : {"parent", "absolute", "symlink", "escaped"}) {
    EXPECT_NE(reads[refused], "outside") << refused;
    // A refusal can show in two ways, as an exception from send or as an empty body with a status,
    // and both are accepted. This check also covers the absolute case, whose file would not
    // contain the word "outside".
    EXPECT_TRUE(reads[refused] == "refused" || reads[refused].get<std::string>().rfind("(empty", 0) == 0)
        << refused << ": " << reads[refused];
  }
}

// A service whose navigation veto lets every address load.
class AllowEverything : public platform::shell::BridgePlugin {
 public:
  std::optional<bool> shouldOverrideLoad(const platform::foundation::URLRequest&, int) override { return true; }
};

TEST(EngineSettings, ForegroundReloadsOnlyAPageWithoutTitleOrAtBlank) {
  // The class has to be known to the registry before the shell starts, since the configuration
  // names it with onload set.
  platform::shell::PluginRegistry::shared().registerServiceClass("AllowEverything",
                                                                 [] { return std::make_shared<AllowEverything>(); });
  TestApp app;
  auto config = testsupport::defaultConfig();
  config["services"]["Allow"] = {{"class", "AllowEverything"}, {"onload", true}};
  app.writeConfig(config);
  app.write("www/index.html", "<title>Has a title</title>");
  auto shell = RunningShell::start(app);
  testsupport::LogCapture log;
  auto& app_ = platform::ui::Application::sharedApplication();
  // The engine decides while the foreground notification is delivered.
  app_.enterBackground();
  app_.enterForeground();
  // The page has a title and a file address, so coming to the foreground leaves it alone.
  EXPECT_EQ(log.count("VDRWKWebViewEngine reloading!"), 0);

  // The count is taken before the load is started, so a page that finishes quickly is not missed
  // by the wait.
  int before = shell->pagesLoaded();
  shell->engine()->loadHTMLStringBaseURL("<p>no title</p>", std::nullopt);
  ASSERT_TRUE(testsupport::runUntil([&] { return shell->pagesLoaded() > before; }));
  // A page made from text has an address (about:blank) and is reloaded.
  before = shell->pagesLoaded();
  app_.enterBackground();
  app_.enterForeground();
  ASSERT_TRUE(testsupport::runUntil([&] { return shell->pagesLoaded() > before; }));
  // The capture has seen both returns to the foreground, so a total of one means that the titled
  // page caused no reload and the untitled one caused exactly one.
  EXPECT_EQ(log.count("VDRWKWebViewEngine reloading!"), 1);
}

TEST(EngineSettings, InformationDictionaryTakesOnlyWhatFits) {
  TestApp app;
  auto shell = startWith(app, json::object());
  auto engine = shell->engine();
  auto view = shell->webView();
  // Neither a text nor a number is a script message handler, so both entries must be passed over
  // without disturbing the handler registered at start-up.
  platform::shell::InfoDictionary handlers{{"notAHandler", std::string("text")}, {"alsoNot", 42}};
  // Unsuitable values and a good one are passed in the same call: the first two must be ignored,
  // while the preferences after them still take effect and set the font size to 9.
  engine->updateWithInfo({{web::kVDRWebViewEngineScriptMessageHandlers, handlers},
                          {web::kVDRWebViewEngineWKNavigationDelegate, std::string("not a delegate")},
                          {web::kVDRWebViewEngineWebViewPreferences, json{{"minimumfontsize", 9}}}});
  EXPECT_EQ(view->configuration()->userContentController()->scriptMessageHandlerNames(),
            std::vector<std::string>{"vindara"});
  EXPECT_EQ(view->navigationDelegate().get(), static_cast<platform::webkit::NavigationDelegate*>(engine.get()));
  EXPECT_DOUBLE_EQ(view->configuration()->preferences().minimumFontSize(), 9);
}

TEST(EngineSettings, AnEndedWebContentProcessReloadsThePage) {
  TestApp app;
  auto shell = startWith(app, json::object(), "<title>reloaded</title>");
  int before = shell->pagesLoaded();
  shell->webView()->terminateWebContentProcess();
  ASSERT_TRUE(testsupport::runUntil([&] { return shell->pagesLoaded() > before; }));
  EXPECT_EQ(shell->eval("document.title").json, "reloaded");
}

TEST(EngineSettings, AWebContentProcessThatKeepsEndingEndsOnTheErrorPage) {
  TestApp app;
  app.write("www/error.html", "<title>error page</title>");
  auto shell = startWith(app, json{{"ErrorUrl", "error.html"}}, "<title>ends its process</title>");
  testsupport::LogCapture log;
  // Gives an empty text while the view has no address, so the checks below fail with a message and
  // do not dereference nothing.
  auto url = [&] { return shell->webView()->URL() ? shell->webView()->URL()->absoluteString() : std::string(); };
  using Clock = std::chrono::steady_clock;

  // The first two ends reload the page, the second one after a pause.
  for (int crash = 1; crash < web::VDRWKWebViewEngine::kMaxContentProcessCrashes; ++crash) {
    SCOPED_TRACE("end " + std::to_string(crash));
    int before = shell->pagesLoaded();
    // The clock is read before the process is ended, so the measured time includes the whole pause
    // before the reload. Only the second end is held to a lower limit; the first may be answered
    // at once.
    auto ended = Clock::now();
    shell->webView()->terminateWebContentProcess();
    ASSERT_TRUE(testsupport::runUntil([&] { return shell->pagesLoaded() > before; }));
    EXPECT_EQ(shell->eval("document.title").json, "ends its process");
    if (crash > 1) {
      EXPECT_GE(Clock::now() - ended, std::chrono::milliseconds(950));
    }
  }
  // The next one in a row shows the error page.
  int before = shell->pagesLoaded();
  // Each earlier end was followed by a page that loaded completely, and still this one counts as
  // the third in a row: a finished reload by itself does not start the count again.
  shell->webView()->terminateWebContentProcess();
  ASSERT_TRUE(testsupport::runUntil([&] { return shell->pagesLoaded() > before; }));
  // The message travels in the query with its spaces written as %20, while the colons stay as they
  // are. The number 3 in it is the count of ends that the loop and the call above produced.
  EXPECT_NE(
      url().find("error.html?error=Failed%20to%20load%20webpage%20with%20error:%20The%20web%20content%20process%20"
                 "ended%203%20times%20in%20a%20row"),
      std::string::npos)
      << url();
  EXPECT_EQ(shell->eval("document.title").json, "error page");
  EXPECT_EQ(log.count("Failed to load webpage with error: The web content process ended 3 times in a row"), 1);
}
