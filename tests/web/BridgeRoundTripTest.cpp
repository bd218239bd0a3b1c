// A page posts commands through the bridge and a service answers from a worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/TestSupport.h"
#include "platform/shell/BridgeDelegate.h"
#include "platform/shell/PluginRegistry.h"
#include "platform/shell/ShellNotifications.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "platform/webkit/WebView.h"

using nlohmann::json;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
using testsupport::LogCapture;
using testsupport::RunningShell;
using testsupport::TestApp;

namespace {

// Each run() stores its outcome in results under the given name: ok tells which callback ran, and
// got is the value as describe() saw it. describe() copies an ArrayBuffer into a plain list
// because JSON.stringify would write the buffer itself as {}. The wrapper around nativeCallback
// notes the callback id in calls before forwarding, so a test can see an answer arrive even for an
// id that has no callback in the page.
const char* kPage = R"(<!doctype html><title>Bridge</title><script>
window.results = {};
function describe(v) {
  if (v instanceof ArrayBuffer) return {bytes: Array.from(new Uint8Array(v))};
  return {type: typeof v, value: v};
}
function run(name, action, arg) {
  vindara.exec(function (v) { results[name] = {ok: true, got: describe(v)}; },
               function (e) { results[name] = {ok: false, got: describe(e)}; }, 'Echo', action, [arg]);
}
window.calls = [];
var original = vindara.nativeCallback;
vindara.nativeCallback = function () { calls.push(arguments[0]); return original.apply(this, arguments); };
</script>)";

// Records its hooks; its action "nap" takes longer than a page action should, "hold" keeps the
// command unanswered, and "byteLists" answers with byte lists.
class HookRecorder : public platform::shell::BridgePlugin {
 public:
  // Static, because the registry's factory makes the instance and the tests never hold it. The
  // names stand in the order the hooks ran.
  static inline std::vector<std::string> calls;
  // Copies of the commands, so a test can still read their callback ids after the action has
  // returned.
  static inline std::vector<platform::shell::BridgeCommand> held;
  HookRecorder() {
    // The 15 ms are spent inside the action itself, which is what the slow-action warning in the
    // log measures.
    registerAction("nap", [](const platform::shell::BridgeCommand&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    registerAction("hold", [](const platform::shell::BridgeCommand& command) { held.push_back(command); });
    // Answers with one dictionary holding byte lists at several depths: directly under a key,
    // empty, and inside an object that sits in a list beside a text.
    registerAction("byteLists", [this](const platform::shell::BridgeCommand& command) {
      std::vector<uint8_t> all(256);
      // Counts down from 255 to 0, so each byte value occurs once and a list in plain index order
      // would not pass.
      for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(255 - i);
      // Large enough to reach the page as a message rather than as script text.
      std::vector<uint8_t> large(100000);
      // The cast keeps the value modulo 256: index 37 gives 259, stored as 3. The page works out
      // the same formula to check the list.
      for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
      json message = {{"all", BridgeResult::byteList(all)},
                      {"large", BridgeResult::byteList(large)},
                      {"empty", BridgeResult::byteList({})},
                      {"nested", {{{"inner", BridgeResult::byteList({0, 255, 128})}}, "text"}}};
      commandDelegate()->sendResult(BridgeResult::withDictionary(BridgeStatus::OK, message), command.callbackId());
    });
  }
  void pluginInitialize() override { calls.push_back("initialize"); }
  void onReset() override { calls.push_back("reset"); }
  void onAppTerminate() override { calls.push_back("terminate"); }
  void onMemoryWarning() override { calls.push_back("memory"); }
  void handleOpenURL(const platform::foundation::Notification&) override { calls.push_back("openURL"); }
};

// Starts a whole shell for each test, with kPage as its page and HookRecorder as the service
// "Hooks". The recorder, the configuration and the page must all be in place before the shell
// starts, since it makes the service and loads the page while starting.
class BridgeRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lists are static and outlive a test. They are emptied before the shell starts, because
    // the "initialize" and "reset" of start-up belong to the new test.
    HookRecorder::calls.clear();
    HookRecorder::held.clear();
    platform::shell::PluginRegistry::shared().registerServiceClass("HookRecorder",
                                                                   [] { return std::make_shared<HookRecorder>(); });
    auto config = testsupport::defaultConfig();
    // With onload the service is made at start-up rather than at its first command; the hooks test
    // finds "initialize" recorded before it has sent any.
    config["services"]["Hooks"] = {{"class", "HookRecorder"}, {"onload", true}};
    app_.writeConfig(config);
    app_.write("www/index.html", kPage);
    shell_ = RunningShell::start(app_);
    // A fatal failure here makes GoogleTest skip the test body, so no test uses a null shell_.
    ASSERT_TRUE(shell_);
  }
  // Declared before shell_ and therefore destroyed after it: the shell is gone before the app it
  // was started from.
  TestApp app_;
  std::unique_ptr<RunningShell> shell_;
};

}  // namespace

// Sends each value to the echo action that answers from a worker thread, then compares what the
// page got back. Answers may come in any order, so they are matched by case name.
TEST_F(BridgeRoundTrip, WorkerThreadAnswersReachTheCallbackExactly) {
  std::string large;
  // One unit is 12 bytes in UTF-8 (2+1+1+3+4+1) and 7 UTF-16 units in the page, so the whole text
  // is 480000 bytes. The quote, backslash and U+2028 are characters that need care when text is
  // placed in a script.
  for (int i = 0; i < 40000; ++i) large += "\u00e9\"\\\u2028\U0001F600x";
  // The name is also the key in results, so it must be unique. Some values change on the way
  // through JSON: NaN, undefined and list gaps come back as null, whose typeof is "object", and a
  // Date comes back as its ISO text.
  struct Case {
    const char* name;
    const char* argument;  // a script expression
    json expected;
  } cases[] = {
      {"text",
       R"("h\u00e9llo \u2028 \"q\" \\ </script>")",
       {{"type", "string"}, {"value", "h\u00e9llo \u2028 \"q\" \\ </script>"}}},
      {"emoji", R"("\ud83d\ude00")", {{"type", "string"}, {"value", "\U0001F600"}}},
      {"integer", "-42", {{"type", "number"}, {"value", -42}}},
      {"double", "2.5", {{"type", "number"}, {"value", 2.5}}},
      {"boolean", "true", {{"type", "boolean"}, {"value", true}}},
      {"dictionary",
       R"({a: [1, "x"], b: {c: null}})",
       {{"type", "object"}, {"value", {{"a", {1, "x"}}, {"b", {{"c", nullptr}}}}}}},
      {"bytes", "new Uint8Array([0, 1, 127, 128, 255]).buffer", {{"bytes", {0, 1, 127, 128, 255}}}},
      {"emptyBytes", "new ArrayBuffer(0)", {{"bytes", json::array()}}},
      {"large", R"('\u00e9"\\\u2028\ud83d\ude00x'.repeat(40000))", {{"type", "string"}, {"value", large}}},
      {"wholeNumberPastInt64", "2 ** 63", {{"type", "number"}, {"value", 9223372036854775808.0}}},
      {"negativeZero", "-0", {{"type", "number"}, {"value", 0}}},
      {"notANumber", "NaN", {{"type", "object"}, {"value", nullptr}}},
      {"undefined", "undefined", {{"type", "object"}, {"value", nullptr}}},
      {"date", "new Date(0)", {{"type", "string"}, {"value", "1970-01-01T00:00:00.000Z"}}},
      {"listWithGaps",
       "[1, -1.5, undefined, , [], {}]",
       {{"type", "object"}, {"value", {1, -1.5, nullptr, nullptr, json::array(), json::object()}}}},
  };
  for (const auto& c : cases) {
    // The name is pasted between single quotes and the argument as it stands, so a name must not
    // contain a quote.
    shell_->eval(std::string("run('") + c.name + "', 'echoFromBackground', " + c.argument + ")");
  }
  // Failed commands are stored in results too, so the count is reached even when one is refused
  // and the checks below name it. If time runs out, the message lists the cases that did arrive.
  ASSERT_TRUE(shell_->waitFor("Object.keys(results).length === " + std::to_string(std::size(cases))))
      << shell_->eval("Object.keys(results).join(' ')").json;
  // The comparison is made on JSON text, in which -0 is written as 0. 2 ** 63 is written as
  // 9223372036854776000; against a floating-point value json compares it as a double, and it
  // rounds back to the expected number.
  auto results = shell_->eval("JSON.stringify(results)").json;
  auto parsed = json::parse(results.get<std::string>());
  for (const auto& c : cases) {
    EXPECT_EQ(parsed[c.name]["ok"], true) << c.name;
    EXPECT_EQ(parsed[c.name]["got"], c.expected) << c.name;
  }
}

TEST_F(BridgeRoundTrip, ByteListsReachThePageAsListsOfNumbers) {
  // The same countdown as the plugin's "all" list, built as JSON numbers.
  json all = json::array();
  for (int i = 0; i < 256; ++i) all.push_back(255 - i);
  // The large list's bytes travel in a memory file, or inside the message where none can be made.
  for (bool files : {true, false}) {
    SCOPED_TRACE(files ? "memory file" : "inside the message");
    platform::webkit::WebView::setMessageFilesForTesting(files);
    // Emptying results first keeps the lists of the previous round from satisfying the wait below.
    shell_->eval(
        R"(results = {}; vindara.exec(function (v) { results.lists = v; }, null, 'Hooks', 'byteLists', []); 0)");
    bool arrived = shell_->waitFor("results.lists");
    // Switched back before the assertion, which leaves the test on failure; the setting is static
    // and would otherwise carry over into later tests.
    platform::webkit::WebView::setMessageFilesForTesting(true);
    ASSERT_TRUE(arrived);
    // The long list is checked inside the page and then deleted, so that the text fetched next
    // holds only the short lists.
    EXPECT_EQ(
        shell_
            ->eval(
                "var l = results.lists.large; delete results.lists.large;"
                "Array.isArray(l) && l.length === 100000 && l.every(function (v, i) { return v === (i * 7) % 256; })")
            .json,
        true);
    // The extra parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(json::parse(shell_->eval("JSON.stringify(results.lists)").json.get<std::string>()),
              (json{{"all", all}, {"empty", json::array()}, {"nested", {{{"inner", {0, 255, 128}}}, "text"}}}));
    EXPECT_EQ(shell_->eval("Array.isArray(results.lists.all) && Array.isArray(results.lists.empty)").json, true);
  }
}

TEST_F(BridgeRoundTrip, LongTextsAndBuffersComeBackExactly) {
  // Long enough to travel beside the answer as bytes: text of one-, two-, three- and four-byte
  // characters (a pair of surrogates in the page), alone, inside an object and a list, with short
  // texts beside them; and a buffer, whose Base64 is such a long text.
  for (bool files : {true, false}) {
    SCOPED_TRACE(files ? "memory file" : "inside the message");
    platform::webkit::WebView::setMessageFilesForTesting(files);
    // A raw string, so the escapes are read by the page's script and not by C++. The unit has 9
    // UTF-16 units and 14 UTF-8 bytes, giving 180000 units and 280000 bytes. The buffer's 70000
    // bytes become 93336 characters of Base64.
    shell_->eval(R"(
      results = {};
      var unit = 'aé€\u{1F600}"\\\n\u0000';
      var text = unit.repeat(20000);
      var bytes = new Uint8Array(70000);
      for (var i = 0; i < bytes.length; i++) bytes[i] = (i * 13) % 256;
      var nested = {short: 'é', long: text, list: ['x', text + 'z']};
      run('text', 'echo', text);
      run('nested', 'echo', nested);
      run('buffer', 'echo', bytes.buffer);
      window.expected = {text: text, nested: nested, bytes: Array.from(bytes)};
      0)");
    bool arrived = shell_->waitFor("results.text && results.nested && results.buffer");
    platform::webkit::WebView::setMessageFilesForTesting(true);
    ASSERT_TRUE(arrived);
    // Compared in the page, against the originals kept in expected, so the long text does not have
    // to come back through eval.
    EXPECT_EQ(shell_->eval("results.text.got.value === expected.text").json, true);
    EXPECT_EQ(shell_
                  ->eval("var n = results.nested.got.value; n.short === 'é' && n.long === expected.text &&"
                         "JSON.stringify(n.list) === JSON.stringify(expected.nested.list)")
                  .json,
              true);
    // got.bytes exists only if an ArrayBuffer arrived. Had the Base64 text come through as text,
    // the left side would be undefined and the comparison false.
    EXPECT_EQ(shell_->eval("JSON.stringify(results.buffer.got.bytes) === JSON.stringify(expected.bytes)").json, true);
  }
}

TEST_F(BridgeRoundTrip, AnswersSentTogetherArriveInOrderInOneEvaluation) {
  // Ten commands wait for their answers; the page records what reaches it and how.
  shell_->eval(R"(
    window.order = [];
    window.batches = [];
    var single = vindara.nativeCallbacks;
    vindara.nativeCallbacks = function (answers) { batches.push(answers.length); return single.apply(this, arguments); };
    for (var i = 0; i < 10; i++) {
      vindara.exec(function (v) { order.push(typeof v === 'string' && v.length > 1000 ? 'large ' + v.length : v); },
                   function (e) { order.push('fail ' + e); }, 'Hooks', 'hold', [i]);
    }
    0)");
  // The commands reach the plugin asynchronously, and the loop below indexes held from 0 to 9, so
  // all ten must be there first.
  ASSERT_TRUE(testsupport::runUntil([] { return HookRecorder::held.size() == 10; }));
  // All sent in one main-loop turn: the first is evaluated at once, the others wait for the turn
  // to end and travel together; a queued script between them keeps its place, and so does a large
  // answer, which travels on its own as a message.
  auto delegate = shell_->viewController()->commandDelegate();
  // Nothing in this loop lets the main loop run, which is what makes the answers gather. Answer 3
  // takes the failure callback, and answer 8 is long enough to be noted by its length only.
  for (int i = 0; i < 10; ++i) {
    if (i == 6) delegate->evalJs("order.push('script')");
    auto result = i == 3   ? BridgeResult::withString(BridgeStatus::Error, "three")
                  : i == 8 ? BridgeResult::withString(BridgeStatus::OK, std::string(200000, 'z'))
                           : BridgeResult::withInt(BridgeStatus::OK, i);
    delegate->sendResult(result, HookRecorder::held[i].callbackId());
  }
  // Ten answers and one script make eleven entries.
  ASSERT_TRUE(shell_->waitFor("order.length === 11"));
  EXPECT_EQ(shell_->eval("JSON.stringify(order)").json, R"([0,1,2,"fail three",4,5,"script",6,7,"large 200000",9])");
  // Answer 0 went alone and not through nativeCallbacks. Answers 1 to 5 form the first batch, the
  // script ends it, 6 and 7 form the second, the large answer 8 ends that, and 9 is left as a
  // batch of one.
  EXPECT_EQ(shell_->eval("JSON.stringify(batches)").json, "[5,2,1]");
}

TEST_F(BridgeRoundTrip, RefusedCallbackIdentifiersNeverReachThePage) {
  LogCapture log;
  auto delegate = shell_->viewController()->commandDelegate();
  auto result = BridgeResult::withString(BridgeStatus::OK, "x");
  // No id, an empty one, one of 101 characters, and three with characters that are refused: a
  // space, quotes and brackets, a semicolon.
  const std::optional<std::string> refused[] = {std::nullopt,
                                                std::string(""),
                                                std::string(101, 'a'),
                                                std::string("a b"),
                                                std::string("x\");alert(1);//"),
                                                std::string("semi;colon")};
  for (const auto& id : refused) delegate->sendResult(result, id);
  // This id does not reach the page either, but it is not logged as invalid: the count below
  // covers the refused list alone.
  delegate->sendResult(result, std::string("INVALID"));
  // Letters, digits, dot, underscore and hyphen are accepted. The page has no callback of this
  // name, yet its wrapper records the id.
  delegate->sendResult(result, std::string("Probe.1_-"));
  // Results reach the page in the order they were sent: the last one arriving shows that none
  // before it will.
  ASSERT_TRUE(shell_->waitFor("calls.length > 0"));
  EXPECT_EQ(shell_->eval("JSON.stringify(calls)").json, R"(["Probe.1_-"])");
  EXPECT_EQ(log.count("Invalid callback id received by sendPluginResult"), static_cast<int>(std::size(refused)));
}

TEST_F(BridgeRoundTrip, MalformedMessagesAndUnknownTargetsAreLoggedAndUnanswered) {
  LogCapture log;
  // The first three messages are malformed: a text instead of a list, a list without arguments,
  // and arguments that are not a list. The next two are well formed but name a missing service and
  // a missing action. The last command shows that the bridge still works afterwards.
  shell_->eval(R"(
    window.webkit.messageHandlers.vindara.postMessage('not a command');
    window.webkit.messageHandlers.vindara.postMessage(['id', 'Echo', 'echo']);
    window.webkit.messageHandlers.vindara.postMessage(['id', 'Echo', 'echo', 'args']);
    vindara.exec(function () { results.unknownService = 1; }, function () { results.unknownService = 2; }, 'Nope', 'x', []);
    vindara.exec(function () { results.unknownAction = 1; }, function () { results.unknownAction = 2; }, 'echo', 'nope', []);
    run('after', 'echo', 'still works');
  )");
  ASSERT_TRUE(shell_->waitFor("results.after"));
  EXPECT_EQ(shell_->eval("results.after.got.value").json, "still works");
  // Either callback would have stored 1 or 2, so two undefined values mean that neither ran.
  EXPECT_EQ(shell_->eval("String(results.unknownService) + String(results.unknownAction)").json, "undefinedundefined");
  EXPECT_TRUE(log.contains("ERROR: Plugin 'Nope' not found, or is not a BridgePlugin."));
  EXPECT_TRUE(log.contains("ERROR: Method 'nope' not defined in Plugin 'echo'"));
  int dropped = 0;
  // rfind with position 0 matches only at the start of the line, and the comparison adds 1 or 0.
  for (const auto& l : log.lines()) dropped += l.rfind("ERROR: Dropped a bridge message", 0) == 0;
  EXPECT_EQ(dropped, 3);
}

TEST_F(BridgeRoundTrip, ResultScriptsThatReturnCommandListsRunThem) {
  // A callback script whose value is a JSON list of commands runs those commands.
  shell_->viewController()->commandDelegate()->evalJs(R"(JSON.stringify([["Chain1", "Echo", "echo", ["chained"]]]))");
  // Chain1 was never registered by the page; it shows up in calls because the wrapper notes each
  // id it is given.
  ASSERT_TRUE(shell_->waitFor("calls.indexOf('Chain1') >= 0"));
}

TEST_F(BridgeRoundTrip, ServicesHearTheirHooksAndSlowActionsAreNamed) {
  testsupport::LogCapture log;
  // Made at start-up, initialised once, and reset by the start page's own navigation.
  EXPECT_EQ(HookRecorder::calls, (std::vector<std::string>{"initialize", "reset"}));
  // Emptied so that the next comparison sees only the hooks caused below.
  HookRecorder::calls.clear();

  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  platform::ui::Application::sharedApplication().receiveMemoryWarning();
  center.postNotificationName(platform::ui::UIApplicationWillTerminateNotification);
  center.postNotificationName(
      platform::shell::PluginHandleOpenURLNotification,
      std::make_shared<platform::foundation::URL>(*platform::foundation::URL::URLWithString("https://x.example/")));
  // A navigation of another web view resets nothing.
  auto other = platform::webkit::WebView::create(platform::ui::RectZero);
  // Posted with a different view as its object, so no "reset" may appear in the list checked next.
  center.postNotificationName(platform::shell::PluginResetNotification, other);
  EXPECT_EQ(HookRecorder::calls, (std::vector<std::string>{"memory", "terminate", "openURL"}));

  // The count is taken before the reload, so the wait ends only with a page loaded after it.
  int before = shell_->pagesLoaded();
  shell_->eval("location.reload(); 0");
  ASSERT_TRUE(testsupport::runUntil([&] { return shell_->pagesLoaded() > before; }));
  EXPECT_EQ(HookRecorder::calls.back(), "reset");

  // The service was configured as "Hooks": the lookup ignores case, and the warning repeats the
  // name as the page wrote it.
  shell_->eval("vindara.exec(null, null, 'hooks', 'nap', []); 0");
  ASSERT_TRUE(testsupport::runUntil([&] { return log.contains("THREAD WARNING: ['hooks'] took '"); }, 5));
  EXPECT_TRUE(log.contains("ms. Plugin should use a background thread."));
}
