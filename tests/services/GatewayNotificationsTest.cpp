// The gateway's notification actions: categories, delivery of a pending notification, and finish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "../support/MainLoop.h"
#include "../support/RecordingDelegate.h"
#include "../support/TestHttpServer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "services/gateway/PellumQuesmarinPlugin.h"

using nlohmann::json;
using platform::foundation::DispatchQueue;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
using services::gateway::PellumQuesmarinPlugin;
namespace ui = platform::ui;
using Clock = std::chrono::steady_clock;

namespace {

// Tests the plugin's notification actions without a shell: commands go straight to performAction
// and a recording delegate collects the answers. Background blocks run on the real global queue
// while the test thread serves the main loop, so a test sends, waits for the work to settle and
// only then inspects. To show that a delayed block did not run, or ran once, it waits out a timer
// of the same length. The application object is shared between tests, so a new registration is
// recognised by its counter growing.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs background blocks on the real global queue and notes the thread of every answer.
class ThreadedDelegate : public testsupport::RecordingDelegate {
 public:
  void runInBackground(std::function<void()> block) override {
    // Counted before queuing, so that backgroundIdle() cannot report idle while a block is still
    // waiting to start. The count drops only after the block has returned, when whatever it posted
    // to the main queue is already there; drain() relies on this. The block holds a plain this, so
    // the delegate must still exist when it ends.
    ++running_;
    DispatchQueue::global().async([this, block = std::move(block)] {
      block();
      --running_;
    });
  }
  void sendResult(const BridgeResult& r, const std::optional<std::string>& id) override {
    // Counted before the answer is recorded, so a test that has seen the answer also sees it in
    // the count.
    if (platform::foundation::isMainThread()) ++answersOnMainThread_;
    RecordingDelegate::sendResult(r, id);
  }
  bool backgroundIdle() const { return running_ == 0; }
  int answersOnMainThread() const { return answersOnMainThread_; }

 private:
  // Atomic because queue threads change these while the test thread polls them.
  std::atomic<int> running_{0};
  std::atomic<int> answersOnMainThread_{0};
};

class GatewayNotifications : public ::testing::Test {
 protected:
  void SetUp() override { plugin_->setCommandDelegate(delegate_); }

  void send(const std::string& action, const json& args, std::optional<std::string> id) {
    // The command is an array of callback id, service, action and arguments; a missing id becomes
    // JSON null, meaning no channel. A failed ASSERT here leaves only this helper, not the calling
    // test.
    auto command = BridgeCommand::fromJson(json{id ? json(*id) : json(), "Gateway", action, args});
    ASSERT_TRUE(command);
    plugin_->performAction(action, *command);
  }
  bool serveUntil(const std::function<bool()>& done, double seconds = 10) {
    return testsupport::runUntil(done, seconds);
  }
  // Waits until the background work has ended and everything it queued on the main queue has run.
  void drain() {
    // The order matters: the marker block is queued only once the background is idle, so it stands
    // behind the blocks that work has queued. Delayed blocks are not covered; they need
    // waitPast().
    ASSERT_TRUE(serveUntil([&] { return delegate_->backgroundIdle(); }));
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    ASSERT_TRUE(serveUntil([&] { return ran; }));
  }
  // Serves the main loop until a timer of `seconds` scheduled now has fired: every timer of the
  // same length or shorter that was scheduled before has fired by then.
  void waitPast(double seconds) {
    bool fired = false;
    DispatchQueue::main().asyncAfter(seconds, [&] { fired = true; });
    ASSERT_TRUE(serveUntil([&] { return fired; }));
  }
  // Sends setActionButtons and waits for its registration with the application object.
  void setActionButtons(const json& args, std::optional<std::string> id = "Channel") {
    // The counter is read before sending, so that a registration left by an earlier case or test
    // is not taken for this one. On return the half-second delivery timer may still be running.
    int before = app().userNotificationSettingsRegistrations();
    send("setActionButtons", args, std::move(id));
    ASSERT_TRUE(serveUntil([&] { return app().userNotificationSettingsRegistrations() > before; }));
    drain();
  }
  static ui::Application& app() { return ui::Application::sharedApplication(); }

  std::shared_ptr<ThreadedDelegate> delegate_ = std::make_shared<ThreadedDelegate>();
  std::shared_ptr<PellumQuesmarinPlugin> plugin_ = std::make_shared<PellumQuesmarinPlugin>();
};

// A comparable copy of the parts of an action the tests look at. The defaulted equality compares
// all three fields, so whole button lists can be checked in one EXPECT_EQ.
struct ActionView {
  std::string identifier;
  bool foreground;
  bool destructive;
  bool operator==(const ActionView&) const = default;
};
// Lets a failed comparison print readable buttons, such as "decline background destructive".
std::ostream& operator<<(std::ostream& out, const ActionView& a) {
  return out << a.identifier << (a.foreground ? " foreground" : " background") << (a.destructive ? " destructive" : "");
}

// Keeps the order of the actions, because the order of the buttons is part of what is checked. An
// action without an identifier shows up as "(none)".
std::vector<ActionView> view(const ui::UserNotificationCategory::Actions& actions) {
  std::vector<ActionView> out;
  for (const auto& a : actions) {
    EXPECT_FALSE(a->isAuthenticationRequired());
    out.push_back({a->identifier().value_or("(none)"),
                   a->activationMode() == ui::UserNotificationActivationMode::Foreground, a->isDestructive()});
  }
  return out;
}

}  // namespace

TEST(GatewayCreateAction, ForegroundAndDestructiveReadings) {
  // Text is judged by its content, not its presence: "no", "0" and the empty string read as off,
  // while " +007" reads as on despite the space, sign and zeros before the 7. Of the other values,
  // numbers other than zero are on, and an array is off even when it holds 1.
  struct Case {
    json value;
    bool reading;
  } cases[] = {
      {true, true},
      {false, false},
      {"true", true},
      {"yes", true},
      {"1", true},
      {" +007", true},
      {"T", true},
      {"false", false},
      {"no", false},
      {"0", false},
      {"", false},
      {1, true},
      {2.5, true},
      {0, false},
      {nullptr, false},
      {json::array({1}), false},
      {json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // Each flag is given without the other, so a value that leaked from foreground into
    // destructive, or the reverse, would show.
    auto foreground = PellumQuesmarinPlugin::createAction({{"callback", "c"}, {"title", "T"}, {"foreground", c.value}});
    EXPECT_EQ(foreground->activationMode(), c.reading ? ui::UserNotificationActivationMode::Foreground
                                                      : ui::UserNotificationActivationMode::Background);
    EXPECT_FALSE(foreground->isDestructive());
    auto destructive = PellumQuesmarinPlugin::createAction({{"callback", "c"}, {"destructive", c.value}});
    EXPECT_EQ(destructive->isDestructive(), c.reading);
    EXPECT_EQ(destructive->activationMode(), ui::UserNotificationActivationMode::Background);
    EXPECT_FALSE(destructive->isAuthenticationRequired());
  }
  auto plain = PellumQuesmarinPlugin::createAction({{"callback", "accept"}, {"title", "Accept"}});
  EXPECT_EQ(plain->identifier(), "accept");
  EXPECT_EQ(plain->title(), "Accept");
  // Values of the wrong type are dropped, not converted: the number 5 does not become the
  // identifier "5".
  auto odd = PellumQuesmarinPlugin::createAction({{"callback", 5}, {"title", json::object()}});
  EXPECT_EQ(odd->identifier(), std::nullopt);
  EXPECT_EQ(odd->title(), std::nullopt);
}

TEST_F(GatewayNotifications, CategoriesAreRegisteredWithTheirButtonsInOrder) {
  // A complete button, placed under the key "other" below to show that a valid button is ignored
  // unless its key is yes, no or maybe.
  json button = {{"callback", "x"}, {"title", "x"}};
  // The JSON object sorts its keys as maybe, no, yes, whereas the buttons are expected as yes, no,
  // maybe. The expected order can therefore not come from walking the object.
  json categories = {
      {"invite",
       {{"maybe", {{"callback", "later"}, {"title", "Later"}}},
        {"no", {{"callback", "decline"}, {"title", "Decline"}, {"destructive", "yes"}}},
        {"yes", {{"callback", "accept"}, {"title", "Accept"}, {"foreground", true}}}}},
      {"partial", {{"yes", "not a button"}, {"no", {{"callback", "n"}}}, {"maybe", {{"callback", "m"}}}}},
      {"broken", {{"yes", 5}, {"no", json::array()}, {"maybe", nullptr}, {"other", button}}},
      {"notAnObject", "text"},
  };
  setActionButtons({{{"ios", {{"categories", categories}}}, {"android", {{"ignored", true}}}}});

  auto settings = app().currentUserNotificationSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->types(), ui::UserNotificationTypeBadge);
  EXPECT_TRUE(app().isRegisteredForRemoteNotifications());
  // All four names are registered, even "broken" and "notAnObject", which end up with no buttons.
  ASSERT_EQ(settings->categories().size(), 4u);
  auto contexts = [&](const std::string& id) {
    auto category = settings->categoryWithIdentifier(id);
    EXPECT_TRUE(category) << id;
    return std::make_pair(view(category->actionsForContext(ui::UserNotificationActionContext::Default)),
                          view(category->actionsForContext(ui::UserNotificationActionContext::Minimal)));
  };
  using V = std::vector<ActionView>;
  auto invite = contexts("invite");
  EXPECT_EQ(invite.first, (V{{"accept", true, false}, {"decline", false, true}, {"later", false, false}}));
  // The minimal context takes yes and no but leaves out maybe.
  EXPECT_EQ(invite.second, (V{{"accept", true, false}, {"decline", false, true}}));
  auto partial = contexts("partial");
  EXPECT_EQ(partial.first, (V{{"n", false, false}, {"m", false, false}}));
  // With yes unusable, only "n" remains in the minimal context; maybe does not move up to fill the
  // free place.
  EXPECT_EQ(partial.second, (V{{"n", false, false}}));
  EXPECT_EQ(contexts("broken"), std::make_pair(V{}, V{}));
  EXPECT_EQ(contexts("notAnObject"), std::make_pair(V{}, V{}));
  EXPECT_TRUE(delegate_->sent().empty()) << "setActionButtons never answers";
}

TEST_F(GatewayNotifications, WithoutCategoriesBadgeAndRemoteRegistrationStillHappen) {
  // The cases go wrong one level deeper each time: no argument, an argument that is no object, an
  // object without "ios", "ios" of the wrong type, "ios" without categories, and categories that
  // are an array.
  const json cases[] = {json::array(),
                        {nullptr},
                        {"text"},
                        json::array({json::object()}),
                        {{{"ios", 5}}},
                        {{{"ios", json::object()}}},
                        {{{"ios", {{"categories", json::array({"a"})}}}}}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    // Returns only after a further registration, so the settings read next belong to this case and
    // not to the one before.
    setActionButtons(args);
    auto settings = app().currentUserNotificationSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->types(), ui::UserNotificationTypeBadge);
    EXPECT_TRUE(settings->categories().empty());
    EXPECT_TRUE(app().isRegisteredForRemoteNotifications());
  }
  EXPECT_TRUE(delegate_->sent().empty());
}

TEST_F(GatewayNotifications, PayloadIsMappedToTheMessage) {
  // In the messages, the alert's body or text becomes "message" and badge becomes "count"; members
  // without a place of their own are gathered in "additionalData". There, loc-key from inside the
  // alert and orderId from the top level end up side by side. "additionalData" is present even
  // when empty, and an "aps" that is not an object is dropped.
  struct Case {
    const char* what;
    json payload;
    json message;
  } cases[] = {
      {"alert object, badge, sound and further members",
       {{"aps", {{"alert", {{"body", "Body"}, {"title", "Title"}, {"loc-key", "k"}}}, {"badge", 3}, {"sound", "ping"}}},
        {"orderId", 42}},
       {{"message", "Body"},
        {"title", "Title"},
        {"count", 3},
        {"sound", "ping"},
        {"additionalData", {{"loc-key", "k"}, {"orderId", 42}}}}},
      {"alert text", {{"aps", {{"alert", "Hello"}}}}, {{"message", "Hello"}, {"additionalData", json::object()}}},
      {"title of aps wins over the alert's; image; other aps members",
       {{"aps", {{"alert", {{"title", "inner"}}}, {"title", "outer"}, {"image", "pic.png"}, {"content-available", 1}}}},
       {{"title", "outer"}, {"image", "pic.png"}, {"additionalData", {{"content-available", 1}}}}},
      {"names compare with case", {{"APS", {{"alert", "x"}}}}, {{"additionalData", {{"APS", {{"alert", "x"}}}}}}},
      {"aps not an object", {{"aps", "x"}, {"k", 1}}, {{"additionalData", {{"k", 1}}}}},
      {"payload not an object", json::array({"aps", 1}), {{"additionalData", json::object()}}},
  };
  // Setting the channel directly skips setActionButtons and its delay, so notificationReceived()
  // can be checked without serving the main loop.
  plugin_->setCallbackId("Channel");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Plugin and delegate are shared by the cases, so the list keeps growing and each case must
    // add exactly one answer.
    size_t before = delegate_->sent().size();
    plugin_->setNotificationMessage(c.payload);
    plugin_->notificationReceived();
    auto sent = delegate_->sent();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().first, "Channel");
    EXPECT_EQ(sent.back().second.status(), BridgeStatus::OK);
    EXPECT_TRUE(sent.back().second.keepCallback());
    EXPECT_EQ(sent.back().second.message(), c.message);
    EXPECT_FALSE(plugin_->notificationMessage()) << "delivered, so no longer pending";
  }
}

TEST_F(GatewayNotifications, PendingNotificationIsDeliveredHalfASecondAfterRegistrationOnce) {
  json first = {{"aps", {{"alert", {{"body", "Body"}, {"title", "Title"}}}, {"badge", 1}}}, {"notificationId", "n1"}};
  plugin_->setNotificationMessage(first);
  // Started before sending, so the measured time covers the whole delay and can only come out
  // longer. There is no upper bound, as a busy machine may serve the timer late.
  auto start = Clock::now();
  send("setActionButtons", json::array({json::object()}), "Channel1");
  ASSERT_TRUE(serveUntil([&] { return !delegate_->answersFor("Channel1").empty(); }));
  EXPECT_GE(secondsSince(start), 0.5);
  auto delivered = delegate_->answersFor("Channel1").front();
  EXPECT_EQ(delivered.status(), BridgeStatus::OK);
  EXPECT_TRUE(delivered.keepCallback());
  EXPECT_EQ(
      delivered.message(),
      (json{{"message", "Body"}, {"title", "Title"}, {"count", 1}, {"additionalData", {{"notificationId", "n1"}}}}));
  EXPECT_FALSE(plugin_->notificationMessage());

  // Nothing is pending any more: the next registration delivers nothing. A later notification
  // goes to the channel of the registration that finds it pending.
  setActionButtons(json::array({json::object()}), "Channel2");
  // Set straight after Channel2's registration, possibly within half a second of it, so a delivery
  // scheduled by that registration could still pick it up. Channel2 staying empty shows that none
  // did.
  plugin_->setNotificationMessage(json{{"aps", {{"alert", "second"}}}});
  send("setActionButtons", json::array({json::object()}), "Channel3");
  ASSERT_TRUE(serveUntil([&] { return !delegate_->answersFor("Channel3").empty(); }));
  EXPECT_EQ(delegate_->answersFor("Channel1").size(), 1u);
  EXPECT_TRUE(delegate_->answersFor("Channel2").empty());
  EXPECT_EQ(delegate_->answersFor("Channel3").front().message()["message"], "second");
  // One delivery each for Channel1 and Channel3. Unlike the answers of finish, they are sent on
  // the main thread.
  EXPECT_EQ(delegate_->answersOnMainThread(), 2);
}

TEST_F(GatewayNotifications, WithoutChannelThePayloadStaysPending) {
  json payload = {{"aps", {{"alert", "waiting"}}}};
  plugin_->setNotificationMessage(payload);
  setActionButtons(json::array({json::object()}), std::nullopt);
  // setActionButtons() does not wait for delayed blocks. This timer starts later than any delivery
  // timer of the registration, so once it has fired a delivery would have shown.
  waitPast(0.5);
  EXPECT_TRUE(delegate_->sent().empty());
  // The payload is kept as it was given, not in its mapped form.
  EXPECT_EQ(plugin_->notificationMessage(), payload);

  // The payload is not set again: the first registration that has a channel delivers the one left
  // over.
  setActionButtons(json::array({json::object()}), "Channel");
  ASSERT_TRUE(serveUntil([&] { return !delegate_->answersFor("Channel").empty(); }));
  EXPECT_EQ(delegate_->answersFor("Channel").front().message()["message"], "waiting");
}

TEST_F(GatewayNotifications, FinishAnswersAtOnceAndCallsTheHandlerLaterOnTheMainThread) {
  struct Call {
    double after;
    bool mainThread;
    ui::BackgroundFetchResult result;
  };
  // Handlers are expected on the main thread, which is also the thread that reads this map, so it
  // needs no lock.
  std::map<std::string, std::vector<Call>> calls;
  // Shared by all handlers and reset before each finish, so "after" is right only if the handler
  // of the preceding case has already run. The waiting at the end of each case ensures that.
  Clock::time_point finishedAt;
  auto handler = [&](const std::string& name) {
    // The name is captured by copy because the returned handler outlives the parameter; the locals
    // of the test can be captured by reference.
    return [&, name](ui::BackgroundFetchResult result) {
      calls[name].push_back({secondsSince(finishedAt), platform::foundation::isMainThread(), result});
    };
  };

  // Without a handler table nothing but the answer happens.
  send("finish", {"n1"}, "Finish0");
  drain();
  waitPast(0.1);
  ASSERT_EQ(delegate_->answersFor("Finish0").size(), 1u);

  // Keys are JSON values and keep their type: "n1" is text, 7 is a number. In the cases below [7]
  // therefore finds its handler and ["7"] finds none.
  auto table = std::make_shared<PellumQuesmarinPlugin::HandlerTable>();
  (*table)["n1"] = handler("n1");
  (*table)[7] = handler("7");
  plugin_->setHandlerObj(table);

  struct Case {
    json args;
    const char* called;  // the handler this finish calls, or none
  } cases[] = {{{"n1"}, "n1"},         {{"n1"}, "n1"},           {{7}, "7"},          {{"7"}, nullptr},
               {{"unknown"}, nullptr}, {json::array(), nullptr}, {{nullptr}, nullptr}};
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::string id = "Finish" + std::to_string(++number);
    // The count is taken before sending. A null name must not be used as a key, hence the check.
    size_t before = c.called ? calls[c.called].size() : 0;
    finishedAt = Clock::now();
    send("finish", c.args, id);
    ASSERT_TRUE(serveUntil([&] { return !delegate_->answersFor(id).empty(); }));
    if (c.called) {
      ASSERT_TRUE(serveUntil([&] { return calls[c.called].size() > before; }));
      const Call& call = calls[c.called].back();
      EXPECT_GE(call.after, 0.1);
      EXPECT_TRUE(call.mainThread);
      EXPECT_EQ(call.result, ui::BackgroundFetchResult::NewData);
    }
    drain();
    // Waits out the handler's delay once more, even where none is expected, so that a second or
    // mistaken call is in the map before the final counts. Had the text "7" matched the number,
    // calls["7"] would hold 2 entries instead of 1.
    waitPast(0.1);
    if (c.called) {
      EXPECT_EQ(calls[c.called].size(), before + 1) << "called once per finish";
    }
  }
  EXPECT_EQ(calls["n1"].size(), 2u) << "the entry stays in the table";
  EXPECT_EQ(calls["7"].size(), 1u);
  // Looking up an unknown, missing or null id must not add an entry either.
  EXPECT_EQ(table->size(), 2u);

  for (const auto& [cid, result] : delegate_->sent()) {
    SCOPED_TRACE(cid.value_or("(none)"));
    EXPECT_EQ(result.status(), BridgeStatus::OK);
    // The answer has no message and does not keep the callback: each finish is answered once,
    // whereas a notification channel stays open.
    EXPECT_EQ(result.messageKind(), BridgeResult::MessageKind::None);
    EXPECT_FALSE(result.keepCallback());
  }
  // Seven cases plus "Finish0" make eight answers, so a finish that finds no handler is answered
  // as well.
  EXPECT_EQ(delegate_->sent().size(), std::size(cases) + 1);
  EXPECT_EQ(delegate_->answersOnMainThread(), 0) << "finish answers from the background runner";
}
