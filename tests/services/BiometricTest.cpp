// The biometric secret service against the simulated sensor's prompt (answered through the
// control channel, as a test or a person would) and a real gnome-keyring on a private bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../support/RecordingDelegate.h"
#include "../support/TestSupport.h"
#include "platform/auth/BiometricSensor.h"
#include "platform/auth/LAContext.h"
#include "platform/auth/SensorState.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/glib/GRef.h"
#include "platform/runner/ControlCommands.h"
#include "platform/ui/Application.h"
#include "platform/ui/ShownDialog.h"
#include "services/biometric/Fingerprint.h"

namespace {

using nlohmann::json;
using platform::foundation::DispatchQueue;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
using services::biometric::Fingerprint;

// Records, besides the answers, whether each was sent on the main thread.
class ThreadRecordingDelegate : public testsupport::RecordingDelegate {
 public:
  // The thread is noted before the base class records the answer, so onMain_ gets one entry per
  // result, in the order of sending.
  void sendResult(const BridgeResult& r, const std::optional<std::string>& id) override {
    onMain_.push_back(platform::foundation::isMainThread());
    RecordingDelegate::sendResult(r, id);
  }
  std::vector<bool> onMain_;
};

std::string control(const std::string& line) { return platform::runner::runControlCommand(line); }

// Fixture that drives the service directly with actions, without a web page. The prompts are
// answered by steps queued on the main dispatch queue, so they make progress only while something
// serves that queue: answer() for authenticate, the waiting action itself for a keychain read.
class Biometric : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.write("config.json", R"({"startPage": "index.html"})");
    app_.write("Info.json", R"({"CFBundleDisplayName": "Vault", "CFBundleIdentifier": "org.example.vault"})");
    app_.activate();
    // The sensor's state of this test alone.
    setenv("XDG_STATE_HOME", (app_.path() / "state").c_str(), 1);
    // This must follow the setting of XDG_STATE_HOME: sensorStatePath() lies below that folder,
    // and resetSensor removes the file at that path. In the other order the file of a different
    // state folder would go and this test would keep whatever state its own folder had.
    resetSensor();
    service_->setCommandDelegate(delegate_);
    platform::ui::Application::sharedApplication().becomeActive();
  }

  // Runs an action as the shell does, on the main thread.
  void call(const std::string& id, const std::string& action, json args = json::array()) {
    // The array holds, in this order, the callback id, the service, the action and the argument
    // list. The id is the key under which the delegate's answersFor finds the result later.
    auto command = BridgeCommand::fromJson(json::array({id, "Fingerprint", action, args}));
    service_->performAction(action, *command);
  }

  // The one answer to `id`, once it has come.
  BridgeResult answer(const std::string& id) {
    // Waiting has to serve the main loop, because the steps queued by answerPrompts run there; a
    // plain sleep would leave the prompt unanswered.
    EXPECT_TRUE(testsupport::runUntil([&] { return !delegate_->answersFor(id).empty(); }, 20)) << "no answer to " << id;
    auto answers = delegate_->answersFor(id);
    // The ASSERT macros cannot be used in a function that returns a value, so a missing or doubled
    // answer is reported here and the function still returns. Without an answer it returns
    // NoResult, which keeps the caller's comparisons from reading an empty list.
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? BridgeResult::withStatus(BridgeStatus::NoResult) : answers.front();
  }

  // Sends each control command once an authentication prompt is shown; records the prompt as it
  // was then and the commands' answers. Works while an action waits on the main thread too.
  void answerPrompts(std::deque<std::string> commands) {
    // The queue is shared, because the step is handed to the dispatch queue again for later passes
    // and these must all take from the same list of commands.
    auto pending = std::make_shared<std::deque<std::string>>(std::move(commands));
    // The step holds a pointer to itself so that it can schedule its next pass after answerPrompts
    // has returned.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, pending, step] {
      // An empty list is allowed and ends the first pass at once. Tests pass one where they expect
      // no prompt.
      if (pending->empty()) return;
      // Without a prompt on screen no command is used up; the step just looks again 0.02 later. A
      // command is therefore not lost when the action takes some time to show its prompt.
      if (platform::auth::isPromptShown()) {
        // The first three characters of the answer are its "ok " prefix; the rest is a JSON array
        // of what is on screen. The snapshot is taken before the command runs, so prompts_[k] is
        // the prompt that command k met.
        prompts_.push_back(json::parse(control("alerts").substr(3)));
        // "{id}" stands for the identifier of the prompt on screen.
        std::string line = pending->front();
        // The identifier comes from the snapshot just taken, because a test cannot know it
        // beforehand. With a prompt of id 7, "tap {id} 1 1234" becomes "tap 7 1 1234"; the 4 is
        // the length of "{id}".
        if (auto at = line.find("{id}"); at != std::string::npos)
          line.replace(at, 4, std::to_string(prompts_.back().back()["id"].get<int>()));
        controlAnswers_.push_back(control(line));
        pending->pop_front();
      }
      // One command is sent per pass. The pause lets the main loop act on it, so the next snapshot
      // shows its effect, such as the title "Try Again" after a non-match.
      if (!pending->empty()) DispatchQueue::main().asyncAfter(0.02, *step);
    };
    DispatchQueue::main().async(*step);
  }

  // Sends all `commands` in order as soon as an authentication prompt is shown (recorded as it
  // was then), without waiting for a prompt between them.
  // `run` runs one command (default: the control channel's).
  void answerPromptAtOnce(std::vector<std::string> commands,
                          std::function<std::string(const std::string&)> run = control) {
    // In contrast to answerPrompts, all commands run within a single block of the main queue, so
    // other blocks queued there do not run between a change of the sensor and the match that
    // follows it. Only one snapshot is taken, and "{id}" is not replaced here.
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, commands, run, step] {
      if (!platform::auth::isPromptShown()) {
        DispatchQueue::main().asyncAfter(0.02, *step);
        return;
      }
      prompts_.push_back(json::parse(control("alerts").substr(3)));
      for (const auto& line : commands) controlAnswers_.push_back(run(line));
    };
    DispatchQueue::main().async(*step);
  }

  // A device with this profile whose sensor has kept no state yet.
  static void resetSensor(const platform::device::DeviceProfile& profile = platform::device::DeviceProfile::builtIn()) {
    // Removing the file is what makes the profile count: the sensor's state is filled from the
    // profile when no file exists, and an existing file outlives a change of profile. Control
    // commands that prepare a case must come after this call, or their effect is deleted with the
    // file.
    platform::device::Device::current().setProfile(profile);
    std::filesystem::remove(platform::auth::sensorStatePath());
  }

  static json message(const BridgeResult& r) { return r.message(); }

  testsupport::TestApp app_;
  std::shared_ptr<ThreadRecordingDelegate> delegate_ = std::make_shared<ThreadRecordingDelegate>();
  std::shared_ptr<Fingerprint> service_ = std::make_shared<Fingerprint>();
  std::vector<json> prompts_;
  std::vector<std::string> controlAnswers_;
};

// ---- isAvailable -------------------------------------------------------------------------------

TEST_F(Biometric, IsAvailableOverSensorStatesAndOptions) {
  struct Case {
    std::vector<std::string> sensor;  // control commands
    std::string systemVersion;
    json args;
    BridgeStatus status;
    json message;
  };
  const json none = json::array();
  // The JSON library reads a braced list of pairs that begin with a text as an object, so this is
  // an argument list with one object, [{"allowBackup": true}].
  const json backup = json::array({{{"allowBackup", true}}});
  // Tests compare the whole object, so an additional field in an error answer would fail them as
  // well as a wrong code.
  auto error = [](int code, const char* text) { return json{{"code", code}, {"message", text}}; };
  // With "allowBackup" a missing sensor or enrollment is no error, since the passcode can serve,
  // but a missing passcode still is. Lockout and a missing passcode both come back as -100 here
  // and differ only in their text, whereas authenticate answers -111 and -110 for the same two
  // states.
  const std::vector<Case> cases = {
      {{}, "17.0", none, BridgeStatus::OK, "finger"},
      {{}, "17.0", backup, BridgeStatus::OK, "finger"},
      {{"type face"}, "17.0", none, BridgeStatus::OK, "face"},
      {{"type face"}, "10.3", none, BridgeStatus::OK, "finger"},  // before the kind was known
      {{"type none"}, "17.0", none, BridgeStatus::Error, error(-101, "Biometry is not available on this device.")},
      {{"type none"}, "17.0", backup, BridgeStatus::OK, "none"},
      {{"enrolled no"}, "17.0", none, BridgeStatus::Error, error(-106, "No identities are enrolled.")},
      {{"enrolled no"}, "17.0", backup, BridgeStatus::OK, "finger"},
      {{"lockout on"}, "17.0", none, BridgeStatus::Error, error(-100, "Biometry is locked out.")},
      {{"passcode-set no"}, "17.0", none, BridgeStatus::Error, error(-100, "Passcode not set.")},
      {{"passcode-set no"}, "17.0", backup, BridgeStatus::Error, error(-100, "Passcode not set.")},
      // Policy 1 unless "allowBackup" is the Boolean true.
      {{"type none"},
       "17.0",
       json::array({{{"allowBackup", "yes"}}}),
       BridgeStatus::Error,
       error(-101, "Biometry is not available on this device.")},
      {{"type none"},
       "17.0",
       json::array({"allowBackup"}),
       BridgeStatus::Error,
       error(-101, "Biometry is not available on this device.")},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto profile = platform::device::DeviceProfile::builtIn();
    profile.systemVersion = c.systemVersion;
    // The version goes into the profile before the reset and the sensor commands come after it, so
    // a case starts from a fresh state and "type none" or "lockout on" does not carry over to the
    // next one.
    resetSensor(profile);
    for (const auto& line : c.sensor) ASSERT_EQ(control("biometry " + line), "ok");
    // The delegate keeps the answers of the whole test, so a repeated id would find those of
    // earlier cases too and break the count of one.
    std::string id = "avail" + std::to_string(i);
    call(id, "isAvailable", c.args);
    auto answers = delegate_->answersFor(id);  // answered before the action returns
    ASSERT_EQ(answers.size(), 1u) << "case " << i;
    EXPECT_EQ(answers[0].status(), c.status) << "case " << i;
    EXPECT_EQ(answers[0].message(), c.message) << "case " << i;
  }
}

// ---- authenticate ------------------------------------------------------------------------------

TEST_F(Biometric, AuthenticateAnswersFromThePrompt) {
  // An empty `answers` means that the request must fail without a prompt; the loop uses this to
  // decide whether it may expect an early answer.
  struct Case {
    const char* name;
    std::vector<std::string> sensor;
    json args;
    std::deque<std::string> answers;
    BridgeStatus status;
    json message;
  };
  auto error = [](int code, const char* text) { return json{{"code", code}, {"message", text}}; };
  // Three non-matches end a request with -102, while the first two leave the prompt open. Where no
  // finger is enrolled the prompt starts with the passcode, so "biometry passcode" is enough
  // there; in the fallback case it has to be preceded by "biometry fallback".
  const std::vector<Case> cases = {
      {"match", {}, json::array(), {"biometry match"}, BridgeStatus::OK, "Success"},
      {"cancel", {}, json::array(), {"biometry cancel"}, BridgeStatus::Error, error(-108, "Canceled by user.")},
      {"three non-matches",
       {},
       json::array(),
       {"biometry nomatch", "biometry nomatch", "biometry nomatch"},
       BridgeStatus::Error,
       error(-102, "Application retry limit exceeded.")},
      {"fallback asks for the passcode",
       {},
       json::array({{{"disableBackup", false}}}),
       {"biometry fallback", "biometry passcode"},
       BridgeStatus::OK,
       "Success"},
      {"locked out, biometry only",
       {"lockout on"},
       json::array({{{"disableBackup", true}}}),
       {},
       BridgeStatus::Error,
       error(-111, "Biometry is locked out.")},
      {"no passcode", {"passcode-set no"}, json::array(), {}, BridgeStatus::Error, error(-110, "Passcode not set.")},
      {"no sensor, biometry only",
       {"type none"},
       json::array({{{"disableBackup", true}}}),
       {},
       BridgeStatus::Error,
       error(-101, "Biometry is not available on this device.")},
      {"not enrolled, passcode serves",
       {"enrolled no"},
       json::array(),
       {"biometry passcode"},
       BridgeStatus::OK,
       "Success"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    resetSensor();
    for (const auto& line : c.sensor) ASSERT_EQ(control("biometry " + line), "ok");
    std::string id = "auth" + std::to_string(i);
    controlAnswers_.clear();
    // The commands are queued before the action starts. They cannot run yet, because nothing
    // serves the main queue until answer() does.
    answerPrompts(c.answers);
    call(id, "authenticate", c.args);
    // With a prompt, nothing is answered before the prompt is.
    if (!c.answers.empty()) {
      // This is where authenticate differs from a keychain read: it returns while its prompt is
      // still open. If it waited for the person inside the action, the answer would already be
      // recorded here.
      EXPECT_TRUE(delegate_->answersFor(id).empty()) << "answered before the prompt";
    }
    auto result = answer(id);
    EXPECT_EQ(result.status(), c.status);
    EXPECT_EQ(result.message(), c.message);
    for (const auto& a : controlAnswers_) EXPECT_EQ(a, "ok");
    EXPECT_FALSE(platform::auth::isPromptShown());
  }
  // Every reply came from a queue of the platform, never the main thread.
  ASSERT_FALSE(delegate_->onMain_.empty());
  for (bool onMain : delegate_->onMain_) EXPECT_FALSE(onMain);
}

TEST_F(Biometric, PromptShowsTheAppReasonAndFallbackAsTheOptionsSay) {
  struct Case {
    json args;
    std::string reason;
    std::vector<std::string> buttons;
  };
  // Only the Boolean false for "disableBackup" lets a custom fallback title through, with "Use
  // Pin" when none is given. If the option is absent or of another type, the button reads "Enter
  // Password" and the custom title is ignored; true removes the button. A description that is no
  // text gives way to "Authentication", but an empty text is shown as it is.
  const std::vector<Case> cases = {
      {json::array(), "Authentication", {"Enter Password", "Cancel"}},
      {json::array({json::object()}), "Authentication", {"Enter Password", "Cancel"}},
      {json::array({{{"description", ""}}}), "", {"Enter Password", "Cancel"}},
      {json::array({{{"fallbackButtonTitle", "Mine"}}}), "Authentication", {"Enter Password", "Cancel"}},
      {json::array({{{"disableBackup", false}, {"description", "Open the vault"}}}),
       "Open the vault",
       {"Use Pin", "Cancel"}},
      {json::array({{{"disableBackup", false}, {"fallbackButtonTitle", "Mine"}}}),
       "Authentication",
       {"Mine", "Cancel"}},
      {json::array({{{"disableBackup", true}, {"fallbackButtonTitle", "Mine"}}}), "Authentication", {"Cancel"}},
      {json::array({{{"disableBackup", "yes"}, {"description", 7}}}), "Authentication", {"Enter Password", "Cancel"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // prompts_ grows over the whole test, so it is emptied here for the checks below to count and
    // index this case's prompt alone.
    prompts_.clear();
    answerPrompts({"biometry cancel"});
    std::string id = "prompt" + std::to_string(i);
    call(id, "authenticate", cases[i].args);
    answer(id);
    ASSERT_EQ(prompts_.size(), 1u);
    ASSERT_EQ(prompts_[0].size(), 1u);
    const json& prompt = prompts_[0][0];
    // The title is the CFBundleDisplayName that SetUp wrote, not the bundle identifier.
    EXPECT_EQ(prompt["title"], "Vault");
    EXPECT_EQ(prompt["message"], cases[i].reason);
    EXPECT_EQ(prompt["buttons"], json(cases[i].buttons));
  }
}

TEST_F(Biometric, PromptStaysAfterANonMatchAndRefusesAnswersThatDoNotApply) {
  // The non-match and the two refused commands leave the prompt open, so four snapshots are taken
  // for four commands. The last one taps button 0, which is Cancel, the only button a
  // biometry-only prompt has.
  answerPrompts({"biometry nomatch", "biometry fallback", "biometry passcode", "tap {id} 0"});
  call("a", "authenticate", json::array({{{"disableBackup", true}}}));
  auto result = answer("a");
  EXPECT_EQ(result.message(), (json{{"code", -108}, {"message", "Canceled by user."}}));
  ASSERT_EQ(prompts_.size(), 4u);
  EXPECT_EQ(prompts_[1][0]["title"], "Try Again");
  EXPECT_EQ(controlAnswers_[1], "error the prompt has no fallback button");
  EXPECT_EQ(controlAnswers_[2], "error the prompt takes biometry only, not the passcode");
  EXPECT_EQ(control("biometry match"), "error no authentication prompt is shown");
}

TEST_F(Biometric, FiveNonMatchesInARowLockTheSensorOutUntilLockoutOff) {
  // The count of failures outlives a prompt. Three non-matches end the first request with -102;
  // two more in the second bring the count to 3 + 2 = 5, which locks the sensor out, so that
  // request ends with -111 after two tries instead of three.
  answerPrompts({"biometry nomatch", "biometry nomatch", "biometry nomatch"});
  call("first", "authenticate", json::array({{{"disableBackup", true}}}));
  EXPECT_EQ(answer("first").message()["code"], -102);

  answerPrompts({"biometry nomatch", "biometry nomatch"});
  call("second", "authenticate", json::array({{{"disableBackup", true}}}));
  EXPECT_EQ(answer("second").message()["code"], -111);

  call("avail", "isAvailable");
  EXPECT_EQ(delegate_->answersFor("avail").at(0).message()["message"], "Biometry is locked out.");
  // The passcode still serves where it may: the prompt opens on its passcode step.
  prompts_.clear();
  // A tap names the prompt, the index of the button and the text typed. Here index 1 is OK and 0
  // is Cancel, as the button list checked below shows.
  answerPrompts({"tap {id} 1 1234"});
  call("passcode", "authenticate");
  EXPECT_EQ(answer("passcode").message(), "Success");
  EXPECT_EQ(prompts_.at(0)[0]["title"], "Enter Passcode");
  EXPECT_EQ(prompts_.at(0)[0]["buttons"], json({"Cancel", "OK"}));

  ASSERT_EQ(control("biometry lockout off"), "ok");
  answerPrompts({"biometry match"});
  call("after", "authenticate", json::array({{{"disableBackup", true}}}));
  EXPECT_EQ(answer("after").message(), "Success");
}

TEST_F(Biometric, ResigningActiveEndsThePrompt) {
  answerPrompts({"lifecycle resign-active"});
  call("a", "authenticate");
  // authenticate tells an interruption by the system (-100) from a cancel by the person (-108). A
  // keychain read gives -108 for both, so the two mappings must not be merged.
  EXPECT_EQ(answer("a").message(), (json{{"code", -100}, {"message", "Canceled by system."}}));
  EXPECT_FALSE(platform::auth::isPromptShown());
}

TEST_F(Biometric, PasscodeStepTakesOnlyTheDevicesPasscode) {
  struct Case {
    const char* name;
    std::string devicePasscode;  // empty: the built-in one
    std::deque<std::string> answers;
    json message;
    std::vector<std::string> titles;  // of the prompt before each answer
  };
  const json cancelled = {{"code", -108}, {"message", "Canceled by user."}};
  // A wrong passcode leaves the prompt open under the title "Wrong Passcode", and an empty one
  // counts as wrong. With 2468 in the profile the built-in 1234 is refused, so the profile's
  // passcode replaces the built-in one and is not accepted beside it.
  const std::vector<Case> cases = {
      {"built-in passcode", "", {"biometry fallback", "tap {id} 1 1234"}, "Success", {"Vault", "Enter Passcode"}},
      {"a wrong one is refused and asked again",
       "",
       {"biometry fallback", "tap {id} 1 0000", "tap {id} 1 1234"},
       "Success",
       {"Vault", "Enter Passcode", "Wrong Passcode"}},
      {"the profile's passcode",
       "2468",
       {"biometry fallback", "tap {id} 1 1234", "tap {id} 1 \"\"", "tap {id} 0"},
       cancelled,
       {"Vault", "Enter Passcode", "Wrong Passcode", "Wrong Passcode"}},
      {"the profile's passcode opens",
       "2468",
       {"biometry fallback", "tap {id} 1 2468"},
       "Success",
       {"Vault", "Enter Passcode"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto profile = platform::device::DeviceProfile::builtIn();
    if (!c.devicePasscode.empty()) profile.biometry.passcode = c.devicePasscode;
    resetSensor(profile);
    prompts_.clear();
    controlAnswers_.clear();
    // A capture of its own for this pass, begun before the passcodes are typed, so that the search
    // below covers all that is logged while they are handled.
    testsupport::LogCapture log;
    answerPrompts(c.answers);
    std::string id = "pass" + std::to_string(i);
    call(id, "authenticate", json::array({{{"disableBackup", false}}}));
    EXPECT_EQ(answer(id).message(), c.message);
    // A fatal check, because the loop below indexes prompts_ by the number of expected titles.
    ASSERT_EQ(prompts_.size(), c.titles.size());
    for (size_t k = 0; k < c.titles.size(); ++k) EXPECT_EQ(prompts_[k][0]["title"], c.titles[k]) << k;
    // A refused passcode still gives "ok": the control channel reports that the tap was delivered,
    // not that the passcode was right.
    for (const auto& a : controlAnswers_) EXPECT_EQ(a, "ok");
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("2468"), std::string::npos) << line;
      EXPECT_EQ(line.find("1234"), std::string::npos) << line;
    }
  }
  // The control channel's passcode answer stands for the right passcode.
  answerPrompts({"biometry fallback", "biometry passcode"});
  // The last case's profile, with the passcode 2468, is still in force here, although the command
  // names no digits.
  call("ctl", "authenticate", json::array({{{"disableBackup", false}}}));
  EXPECT_EQ(answer("ctl").message(), "Success");
}

TEST_F(Biometric, LongReasonIsCutToWhatAPromptShows) {
  const size_t limit = platform::auth::kMaximumReasonLength;
  std::string fits;
  for (size_t i = 0; i < limit; ++i) fits += i % 2 ? "\u00e4" : "a";
  struct Case {
    std::string reason;
    std::string shown;
  };
  // The ellipsis comes on top of the limit and only when something was cut. In the last case limit
  // - 1 letters and two key symbols make limit + 1 characters: the first symbol stays whole, the
  // second is dropped. Counting UTF-16 units, of which a symbol takes two, would already cut the
  // first.
  const std::vector<Case> cases = {
      {fits, fits},
      {fits + "b", fits + "\u2026"},
      {std::string(1024 * 1024, 'x'), std::string(limit, 'x') + "\u2026"},
      {std::string(limit - 1, 'x') + "\U0001F511\U0001F511", std::string(limit - 1, 'x') + "\U0001F511\u2026"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    prompts_.clear();
    answerPrompts({"biometry cancel"});
    std::string id = "reason" + std::to_string(i);
    call(id, "authenticate", json::array({{{"description", cases[i].reason}}}));
    answer(id);
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0][0]["message"], cases[i].shown) << i;
  }
}

TEST_F(Biometric, SensorStateIsKeptInAnOwnerOnlyFileAndEachEnrollmentIsANewSet) {
  const std::string path = platform::auth::sensorStatePath();
  EXPECT_EQ(path, (app_.path() / "state" / "vindara" / "biometry.json").string());
  EXPECT_FALSE(std::filesystem::exists(path));
  // The first read creates the file, as the checks before and after it show. SetUp only removed
  // the old one.
  auto state = platform::auth::readSensorState();
  ASSERT_TRUE(state);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // st_mode holds the file type as well; the mask leaves just the permission bits to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((app_.path() / "state" / "vindara").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Index 0 is the first set, and the five commands add 1 (enroll), 2 (enrolled no, which leaves
  // an empty set), 3 (enrolled yes), 4 (enrolled yes again, no change) and 5 (enroll). Hence 0, 1,
  // 3 and 5 must all differ. Removing and restoring an enrollment does not bring the former set
  // back, and items bound to a set rely on that.
  std::vector<std::string> sets = {state->enrolledSet};
  for (const char* change : {"enroll", "enrolled no", "enrolled yes", "enrolled yes", "enroll"}) {
    ASSERT_EQ(control(std::string("biometry ") + change), "ok");
    sets.push_back(platform::auth::readSensorState()->enrolledSet);
  }
  EXPECT_EQ(sets[2], "");
  EXPECT_EQ(sets[3], sets[4]) << "enrolled yes while enrolled keeps the set";
  std::set<std::string> distinct = {sets[0], sets[1], sets[3], sets[5]};
  EXPECT_EQ(distinct.size(), 4u) << "every enrollment has a set of its own";
  for (const auto& set : distinct) EXPECT_GE(set.size(), 32u);

  // The profile's sensor is that of a device that has kept no state yet.
  auto profile = platform::device::DeviceProfile::builtIn();
  profile.biometry.enrolled = false;
  profile.biometry.lockedOut = true;
  platform::device::Device::current().setProfile(profile);
  // The profile now says locked out, but the state file exists and wins. Only after the reset
  // below does the profile's value show.
  EXPECT_FALSE(platform::auth::readSensorState()->lockedOut);
  resetSensor(profile);
  call("avail", "isAvailable");
  // The sensor is now both without an enrollment and locked out. The answer is -106, so the
  // missing enrollment is reported first.
  EXPECT_EQ(delegate_->answersFor("avail").at(0).message()["code"], -106);
  EXPECT_TRUE(platform::auth::readSensorState()->lockedOut);
}

TEST_F(Biometric, DamagedSensorStateUnlocksNothing) {
  const std::string path = platform::auth::sensorStatePath();
  const std::string valid =
      R"({"enrolledSet": "0f6c3ad2-4f6b-4d3e-9a57-2a1e9d3c6b11", "lockedOut": false, "failedMatches": 0})";
  ASSERT_TRUE(platform::auth::readSensorState());
  // The entries cover text that is no JSON, a wrong shape, wrong types, an empty set where null
  // stands for none, a negative count and an unknown field. The padded one is still valid JSON, so
  // only its length can make it fail. The FIFO has no writer: a plain blocking open for reading
  // would hang on it.
  const std::vector<std::string> damaged = {
      "",
      "not json",
      "[]",
      "{}",
      R"({"enrolledSet": 7, "lockedOut": false, "failedMatches": 0})",
      R"({"enrolledSet": "", "lockedOut": false, "failedMatches": 0})",
      R"({"enrolledSet": null, "lockedOut": "no", "failedMatches": 0})",
      R"({"enrolledSet": null, "lockedOut": false, "failedMatches": -1})",
      R"({"enrolledSet": null, "lockedOut": false, "failedMatches": 0, "more": 1})",
      valid + std::string(5000, ' '),
      "a folder",
      "a FIFO",
  };
  const json unavailable = {{"code", -101}, {"message", "Biometry is not available on this device."}};
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(damaged[i].substr(0, 60));
    // A state that reads well before each damage.
    std::filesystem::remove_all(path);
    ASSERT_TRUE(platform::auth::readSensorState());
    // remove_all and not remove, because the path may be a folder from an earlier entry.
    std::filesystem::remove_all(path);
    if (damaged[i] == "a folder") {
      std::filesystem::create_directory(path);
    } else if (damaged[i] == "a FIFO") {
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    } else {
      std::ofstream(path) << damaged[i];
    }
    // The capture starts after the damage is in place. Two isAvailable calls, an authenticate and
    // a control command meet the same damaged state below, and together they may log one line.
    testsupport::LogCapture log;
    for (int n = 0; n < 2; ++n) {
      std::string id = "avail" + std::to_string(i) + "-" + std::to_string(n);
      call(id, "isAvailable");
      EXPECT_EQ(delegate_->answersFor(id).at(0).message(), unavailable);
    }
    std::string id = "auth" + std::to_string(i);
    call(id, "authenticate", json::array({{{"disableBackup", true}}}));
    EXPECT_EQ(answer(id).message(), unavailable);
    // A control command does not repair the state by writing over it: "lockout off" is refused and
    // names the file that has to be removed.
    EXPECT_EQ(control("biometry lockout off"),
              "error the sensor's state file " + path + " is damaged: remove it to reset the sensor");
    EXPECT_EQ(log.lines().size(), 1u) << "one line for the damage";
    for (const auto& line : log.lines()) EXPECT_NE(line.find(path), std::string::npos) << line;
  }
  // Removing the file resets the sensor to the profile's.
  std::filesystem::remove_all(path);
  call("reset", "isAvailable");
  EXPECT_EQ(delegate_->answersFor("reset").at(0).message(), "finger");
  std::ofstream(path) << valid;
  // A valid file put in place by hand is taken up at the next read, so a state seen earlier does
  // not hide a change made on disk.
  EXPECT_EQ(platform::auth::readSensorState()->enrolledSet, "0f6c3ad2-4f6b-4d3e-9a57-2a1e9d3c6b11");
}

// ---- the secret in the keychain -----------------------------------------------------------------

// Every file below a folder, as bytes.
std::string allBytesBelow(const std::filesystem::path& folder) {
  // The contents are joined into one string so that a single search covers all files. Whatever is
  // not a regular file, such as a socket, is skipped. The iterator throws for a folder that does
  // not exist, so callers check the path first.
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    all += bytes.str();
  }
  return all;
}

// Adds storing and reading of the secret to the fixture. Both actions answer before they return,
// so these helpers look the result up at once and do not use answer(). The keyring's folder and
// process id come from the environment of the test run.
class Keychain : public Biometric {
 protected:
  json store(const std::string& id, json options) {
    call(id, "registerBiometricSecret", json::array({options}));
    auto answers = delegate_->answersFor(id);  // answered before the action returns
    EXPECT_EQ(answers.size(), 1u);
    // Only the message is returned: the text "Success", or an object with code and message on
    // failure. Tests that need the status as well call the action themselves.
    return answers.empty() ? json() : answers[0].message();
  }
  // Reads the secret, answering its prompt(s) with `answers`; returns the page's answer.
  BridgeResult load(const std::string& id, json args, std::deque<std::string> answers) {
    // The steps must be queued before the call. The read returns only after its prompt has ended,
    // so commands queued afterwards would come too late.
    answerPrompts(std::move(answers));
    call(id, "loadBiometricSecret", args);
    auto results = delegate_->answersFor(id);  // answered before the action returns
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? BridgeResult::withStatus(BridgeStatus::NoResult) : results[0];
  }
  static std::filesystem::path keyringData() {
    const char* folder = std::getenv("VINDARA_KEYRING_DATA");
    return folder ? folder : "";
  }
  static pid_t keyringPid() {
    const char* pid = std::getenv("VINDARA_KEYRING_PID");
    // The result is 0 when the variable is not set. Callers have to check for more than 0 before
    // they send a signal, because kill() with pid 0 signals the caller's whole process group.
    return pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
  }
};

TEST_F(Keychain, StoredSecretComesBackBehindThePrompt) {
  testsupport::LogCapture log;
  // A secret outside ASCII; its mark "Tresor" must show up nowhere in the clear.
  const std::string secret = "Gr\u00fc\u00dfe vom Tresor \u2713 \U0001F511 \"quoted\"";
  // The second store replaces this secret. The read below must return the later one, and the word
  // "first" must not be found in the keyring's files either.
  EXPECT_EQ(store("s1", {{"secret", "first"}}), "Success");
  EXPECT_EQ(store("s2", {{"secret", secret}, {"invalidateOnEnrollment", false}}), "Success");

  auto result = load("l1", json::array({{{"description", "Open the vault"}}}), {"biometry match"});
  EXPECT_EQ(result.status(), BridgeStatus::OK);
  EXPECT_EQ(result.message(), secret);
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0][0]["message"], "Open the vault");
  // A user-presence item takes the passcode too.
  EXPECT_EQ(load("l2", json::array(), {"biometry fallback", "biometry passcode"}).message(), secret);
  EXPECT_EQ(prompts_.at(1)[0]["message"], "Authentication");

  // The secret is nowhere in the clear: not in the log, the control channel's answers or the
  // keyring's files.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("Tresor"), std::string::npos) << line;
  for (const auto& p : prompts_) EXPECT_EQ(p.dump().find("Tresor"), std::string::npos);
  for (const auto& a : controlAnswers_) EXPECT_EQ(a.find("Tresor"), std::string::npos);
  // Checked before allBytesBelow is called, since walking an empty path throws. For the same
  // reason of proof the bytes found must not be empty, or the searches after it would succeed on
  // nothing.
  ASSERT_FALSE(keyringData().empty()) << "run through scripts/with-private-keyring.sh";
  std::string files = allBytesBelow(keyringData());
  EXPECT_FALSE(files.empty());
  EXPECT_EQ(files.find("Tresor"), std::string::npos);
  EXPECT_EQ(files.find("first"), std::string::npos);
}

TEST_F(Keychain, ReadFailuresMapToCodesAndMessages) {
  auto nothing = load("none", json::array(), {});
  EXPECT_EQ(nothing.status(), BridgeStatus::Error);
  EXPECT_EQ(nothing.message(),
            (json{{"code", -113}, {"message", "The specified item could not be found in the keychain."}}));
  EXPECT_TRUE(prompts_.empty()) << "no prompt for an item that is not there";

  ASSERT_EQ(store("s", {{"secret", "x"}, {"invalidateOnEnrollment", true}}), "Success");
  // The code for a cancel is the same as for authenticate, but the text differs: keychain errors
  // take theirs from keychainErrorMessage, which has its own table for the status -128.
  EXPECT_EQ(load("cancel", json::array(), {"biometry cancel"}).message(),
            (json{{"code", -108}, {"message", "User canceled the operation."}}));
  // A biometry-only item shows no fallback button.
  EXPECT_EQ(prompts_.back()[0]["buttons"], json({"Cancel"}));
  // Three non-matches end the read but stay below the five that lock the sensor out, so the two
  // reads after this one still get a prompt to interrupt.
  EXPECT_EQ(load("fail", json::array(), {"biometry nomatch", "biometry nomatch", "biometry nomatch"}).message(),
            (json{{"code", -102}, {"message", "The user name or passphrase you entered is not correct."}}));
  // The application resigning active or ending interrupts the prompt.
  EXPECT_EQ(load("resign", json::array(), {"lifecycle resign-active"}).message()["code"], -108);
  EXPECT_EQ(load("end", json::array(), {"lifecycle terminate"}).message()["code"], -108);
}

TEST_F(Keychain, ErrorMessagesBeforeAndAfterTheSystemHasTexts) {
  struct Row {
    int32_t status;
    const char* old;
    const char* current;
  };
  // Unknown codes get the same generic text in both columns. -25308 has a text of its own only in
  // the newer one, and there it speaks of the locked collection rather than of a general failure.
  const Row rows[] = {
      {-25300, "Secret not found", "The specified item could not be found in the keychain."},
      {-25293, "Authentication failed", "The user name or passphrase you entered is not correct."},
      {-128, "Biometric dissmissed", "User canceled the operation."},
      {-67671, "Unknown error -67671", "Unknown error -67671"},
      {-25308, "Unknown error -25308",
       "The keychain is locked: its Secret Service collection would need an unlock prompt."},
  };
  // 11.2 and 11.3 lie on the two sides of the border. "12" has no minor part and must still count
  // as newer.
  for (const auto& [version, newer] : {std::pair{"11.2", false}, {"11.3", true}, {"12", true}}) {
    auto profile = platform::device::DeviceProfile::builtIn();
    profile.systemVersion = version;
    // The message is chosen by the profile's version at the time of the call, so setting the
    // profile is enough; the sensor's state plays no part.
    platform::device::Device::current().setProfile(profile);
    for (const auto& row : rows)
      EXPECT_EQ(Fingerprint::keychainErrorMessage(row.status), newer ? row.current : row.old) << version;
  }
}

TEST_F(Keychain, FlagEightItemIsLostWithANewEnrollmentWhileUserPresenceStays) {
  // The Boolean true binds the item to the set enrolled now. "biometry enroll" then starts a new
  // set, and the item counts as not found (-113) without a prompt, so the person is not asked to
  // authenticate for a secret that cannot be returned.
  ASSERT_EQ(store("s8", {{"secret", "bound"}, {"invalidateOnEnrollment", true}}), "Success");
  EXPECT_EQ(load("before", json::array(), {"biometry match"}).message(), "bound");
  ASSERT_EQ(control("biometry enroll"), "ok");
  prompts_.clear();
  EXPECT_EQ(load("after", json::array(), {}).message()["code"], -113);
  EXPECT_TRUE(prompts_.empty());

  // Anything but the Boolean true binds the item to user presence.
  int n = 0;
  // These are the text "true", null and the number 1. Each item survives a new enrollment, so a
  // value that merely looks true does not bind it.
  for (const json& flag : {json("true"), json(nullptr), json(1)}) {
    std::string id = std::to_string(++n);
    ASSERT_EQ(store("s" + id, {{"secret", "present"}, {"invalidateOnEnrollment", flag}}), "Success");
    ASSERT_EQ(control("biometry enroll"), "ok");
    EXPECT_EQ(load("kept" + id, json::array(), {"biometry match"}).message(), "present") << flag;
  }
}

TEST_F(Keychain, WrongPasscodeDoesNotReleaseTheSecret) {
  ASSERT_EQ(store("s", {{"secret", "behind the passcode"}}), "Success");
  // 4321 has the right length but the wrong digits, and 12345 begins with the right passcode 1234,
  // so a comparison of the beginning alone would accept it. The final tap on button 0 cancels,
  // which gives four prompts for four commands.
  auto refused =
      load("wrong", json::array(), {"biometry fallback", "tap {id} 1 4321", "tap {id} 1 12345", "tap {id} 0"});
  EXPECT_EQ(refused.message(), (json{{"code", -108}, {"message", "User canceled the operation."}}));
  ASSERT_EQ(prompts_.size(), 4u);
  EXPECT_EQ(prompts_[2][0]["title"], "Wrong Passcode");
  EXPECT_EQ(prompts_[3][0]["title"], "Wrong Passcode");
  EXPECT_EQ(load("right", json::array(), {"biometry fallback", "tap {id} 1 1234"}).message(), "behind the passcode");
}

TEST_F(Keychain, SensorChangeDuringThePromptIsTakenWhenThePersonAnswers) {
  struct Case {
    const char* name;
    bool bound;                         // flag 8, else flag 1
    std::vector<std::string> commands;  // sent while the prompt shows
    int code;
  };
  // The sensor changed by another program: its state file rewritten, seen only at the answer.
  const std::string anotherSet = "write another set";
  // A changed set loses a bound item (-113), even where the enrollment was removed and restored,
  // as that makes a new set. A sensor that can no longer match ends a biometry-only read with
  // -102. With user presence a lockout leaves the passcode, so the prompt stays until it is
  // cancelled (-108), but without a passcode on the device nothing is left and the read fails with
  // -102.
  const std::vector<Case> cases = {
      {"new enrollment", true, {"biometry enroll", "biometry match"}, -113},
      {"enrolled no", true, {"biometry enrolled no", "biometry match"}, -113},
      {"enrolled no, then yes", true, {"biometry enrolled no", "biometry enrolled yes", "biometry match"}, -113},
      {"no sensor", true, {"biometry type none", "biometry match"}, -102},
      {"lockout", true, {"biometry lockout on", "biometry match"}, -102},
      {"another program enrolled", true, {anotherSet, "biometry match"}, -113},
      {"lockout, user presence", false, {"biometry lockout on", "biometry match", "biometry cancel"}, -108},
      {"passcode removed, user presence", false, {"biometry passcode-set no", "biometry match"}, -102},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    resetSensor();
    std::string id = std::to_string(i);
    // Stored after the reset, so that a bound item belongs to the set this case starts with. In
    // the other order the reset itself would replace the set and lose the item before the prompt.
    ASSERT_EQ(store("s" + id, {{"secret", "not now"}, {"invalidateOnEnrollment", c.bound}}), "Success");
    const auto& commands = c.commands;
    controlAnswers_.clear();
    answerPromptAtOnce(commands, [&](const std::string& line) -> std::string {
      // Ordinary lines go to the control channel. The special one writes the state file directly,
      // so the running sensor code gets no notice of it. The file has all its fields in valid
      // form, so the refusal comes from the foreign set and not from a damaged state.
      if (line != anotherSet) return control(line);
      std::ofstream(platform::auth::sensorStatePath()) << json{
          {"enrolledSet", platform::auth::newEnrolledSetIdentity()},
          {"lockedOut", false},
          {"failedMatches", 0}}.dump();
      return "ok";
    });
    call("l" + id, "loadBiometricSecret", json::array());
    auto answers = delegate_->answersFor("l" + id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status(), BridgeStatus::Error);
    EXPECT_EQ(answers[0].message()["code"], c.code) << answers[0].message();
    EXPECT_FALSE(platform::auth::isPromptShown());
    // A fatal check, because the next line indexes the answers by the number of commands.
    ASSERT_EQ(controlAnswers_.size(), commands.size());
    // The match came too late, or was not taken.
    EXPECT_NE(controlAnswers_[commands.size() - (c.code == -108 ? 2 : 1)], "ok");
  }
}

TEST_F(Keychain, BoundItemNeedsAnEnrolledSetToBindTo) {
  ASSERT_EQ(control("biometry enrolled no"), "ok");
  // With no set enrolled there is nothing to bind to, so storing fails with the general -100
  // instead of falling back to user presence.
  EXPECT_EQ(store("none", {{"secret", "x"}, {"invalidateOnEnrollment", true}}),
            (json{{"code", -100}, {"message", "The operation couldn\u2019t be completed."}}));
  ASSERT_EQ(control("biometry enrolled yes"), "ok");
  // The three stores go from bound to user presence and back, so the second and third each replace
  // an item of the other kind. The last one leaves the bound item that the read below needs.
  ASSERT_EQ(store("bound", {{"secret", "bound"}, {"invalidateOnEnrollment", true}}), "Success");
  ASSERT_EQ(store("present", {{"secret", "present"}}), "Success");
  ASSERT_EQ(store("bound2", {{"secret", "bound"}, {"invalidateOnEnrollment", true}}), "Success");
  // A damaged sensor state releases no bound item, and shows no prompt for it.
  std::ofstream(platform::auth::sensorStatePath()) << "{";
  prompts_.clear();
  // For a bound item an unreadable state counts as a set that does not match: the answer is -113,
  // where isAvailable would give -101.
  EXPECT_EQ(load("damaged", json::array(), {}).message()["code"], -113);
  EXPECT_TRUE(prompts_.empty());
}

TEST_F(Keychain, RegisterWithoutATextSecretAnswersNothingAndLeavesTheItem) {
  ASSERT_EQ(store("keep", {{"secret", "kept"}}), "Success");
  // None of these holds a text under "secret". The service then gives no answer at all, not even
  // an error, so a page must not count on its error callback here.
  const std::vector<json> argumentLists = {json::array(),
                                           json::array({"secret"}),
                                           json::array({json::object()}),
                                           json::array({{{"secret", 42}}}),
                                           json::array({{{"secret", nullptr}}}),
                                           json::array({{{"secret", json::array({"a"})}}})};
  for (size_t i = 0; i < argumentLists.size(); ++i) {
    call("bad" + std::to_string(i), "registerBiometricSecret", argumentLists[i]);
    EXPECT_TRUE(delegate_->answersFor("bad" + std::to_string(i)).empty()) << argumentLists[i];
  }
  // The earlier secret is still there. Since storing means a delete and then an add, the argument
  // has to be checked before the delete.
  EXPECT_EQ(load("l", json::array(), {"biometry match"}).message(), "kept");
  // An empty text is a secret like any other.
  ASSERT_EQ(store("empty", {{"secret", ""}}), "Success");
  EXPECT_EQ(load("l2", json::array(), {"biometry match"}).message(), "");
}

TEST_F(Keychain, ApplicationsDoNotSeeEachOthersSecret) {
  ASSERT_EQ(store("a", {{"secret", "of the vault"}}), "Success");
  testsupport::TestApp other;
  other.write("config.json", R"({"startPage": "index.html"})");
  other.activate();  // no CFBundleIdentifier: the package folder's real path names it
  EXPECT_EQ(load("b", json::array(), {}).message()["code"], -113);
  ASSERT_EQ(store("b2", {{"secret", "of the other"}}), "Success");
  // The keychain goes by the application active at the time of the call, so the first one has to
  // be made active again before its secret can be read.
  app_.activate();
  EXPECT_EQ(load("a2", json::array(), {"biometry match"}).message(), "of the vault");

  // Packages that declare an identifier naming the other package's folder, or its identity as the
  // keychain writes it, find nothing of it (and no prompt shows).
  std::string otherPath = std::filesystem::canonical(other.path()).string();
  // The first claim is the bare path of the other package, and the others are complete owner texts
  // with their kind in front. If a declared identifier were used as the owner unchanged, the
  // second and third would match a stored item exactly. The path is the canonical one, as a path
  // through a symbolic link would miss for the wrong reason.
  for (const std::string& claimed : std::vector<std::string>{otherPath, "path:" + otherPath, "id:org.example.vault"}) {
    SCOPED_TRACE(claimed);
    testsupport::TestApp claimant;
    claimant.write("config.json", R"({"startPage": "index.html"})");
    // Written before activate(), so that the package carries the claimed identifier from the
    // moment it becomes the active one.
    claimant.write("Info.json", json{{"CFBundleIdentifier", claimed}}.dump());
    claimant.activate();
    prompts_.clear();
    EXPECT_EQ(load("claim " + claimed, json::array(), {}).message()["code"], -113);
    EXPECT_TRUE(prompts_.empty());
  }
  // The folder itself is its identity, whatever the package declares elsewhere.
  other.activate();
  EXPECT_EQ(load("b3", json::array(), {"biometry match"}).message(), "of the other");
}

TEST_F(Keychain, ItemsOfTheEarlierUnprefixedOwnerAreNotReleased) {
  // An item as the keychain wrote it before owners had a kind: the bare identifier, and a
  // flag-8 item with a count in place of its set's identity.
  static const SecretSchema earlier = {"org.vindara.Keychain.GenericPassword",
                                       SECRET_SCHEMA_NONE,
                                       {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"access-control", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"enrollment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  // Both kinds of access are tried: 1 is user presence and 8 is bound to a set. The attributes
  // differ, so the second pass adds an item and the first one remains beside it.
  for (const char* flags : {"1", "8"}) {
    SCOPED_TRACE(flags);
    platform::glib::GErrorPtr error;
    // The attributes follow as pairs of name and value, ended by a null pointer. The application
    // is the bare "org.example.vault", without the "id:" that marks an identifier now, and the
    // enrollment "1" is no set identity.
    ASSERT_TRUE(secret_password_store_sync(&earlier, SECRET_COLLECTION_DEFAULT, "earlier item", "from before", nullptr,
                                           error.out(), "application", "org.example.vault", "account",
                                           "__vdr_secret_key", "access-control", flags, "enrollment", "1", nullptr))
        << error.message();
    prompts_.clear();
    EXPECT_EQ(load(std::string("l") + flags, json::array(), {}).message()["code"], -113);
    EXPECT_TRUE(prompts_.empty());
  }
}

// Runs `action` and checks that it answered -100 with `message` within the keychain's deadline.
void expectUnavailable(Keychain& t, const std::function<BridgeResult()>& action, const std::string& message) {
  auto start = std::chrono::steady_clock::now();
  auto result = action();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status(), BridgeStatus::Error);
  EXPECT_EQ(result.message(), (json{{"code", -100}, {"message", message}}));
  // The bound leaves room above the limit of 5 seconds but is not reached by two full waits in a
  // row, which would take 10.
  EXPECT_LT(seconds, 10.0) << "the keychain must give up on its service after 5 s";
}

TEST_F(Keychain, LockedCollectionAnswersWithoutAnUnlockPrompt) {
  ASSERT_EQ(store("s", {{"secret", "locked away"}}), "Success");
  platform::glib::GErrorPtr error;
  auto service =
      platform::glib::GRef<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
  ASSERT_TRUE(service) << error.message();
  auto collection = platform::glib::GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
  ASSERT_TRUE(collection) << error.message();
  platform::glib::GListPtr objects(g_list_append(nullptr, collection.get()));
  // The call returns the number of objects locked. A result of 0 would mean that the collection is
  // still open and the checks below would prove nothing.
  ASSERT_GE(secret_service_lock_sync(service.get(), objects.get(), nullptr, nullptr, error.out()), 1)
      << error.message();

  const std::string locked = "The keychain is locked: its Secret Service collection would need an unlock prompt.";
  // The read names the locked collection, while the store below gives only the general text. Both
  // carry -100, so a caller can tell them apart by the message alone.
  expectUnavailable(
      *this, [&] { return load("l", json::array(), {}); }, locked);
  expectUnavailable(
      *this,
      [&] {
        // Calls the action directly, because expectUnavailable needs the status too and store()
        // returns just the message.
        call("s2", "registerBiometricSecret", json::array({{{"secret", "new"}}}));
        return delegate_->answersFor("s2").at(0);
      },
      "The operation couldn\u2019t be completed.");
  EXPECT_FALSE(platform::auth::isPromptShown());
}

TEST_F(Keychain, ServiceThatDoesNotAnswerIsGivenUpAfterFiveSeconds) {
  ASSERT_EQ(store("s", {{"secret", "waiting"}}), "Success");
  // Without this check an unset process id of 0 would make kill() stop the test's own process
  // group.
  ASSERT_GT(keyringPid(), 0);
  // A stopped process keeps its connection and its name on the bus, so requests are delivered but
  // stay unanswered. Ending it would instead give the error for a missing service.
  ASSERT_EQ(kill(keyringPid(), SIGSTOP), 0);
  const std::string late = "Keychain: the Secret Service did not answer within 5 seconds";
  testsupport::LogCapture log;
  expectUnavailable(
      *this, [&] { return load("l", json::array(), {}); },
      "The keychain's Secret Service did not answer within 5 seconds.");
  EXPECT_EQ(log.count(late), 1);
  // A store (a delete and an add) has the one limit as a whole.
  auto start = std::chrono::steady_clock::now();
  // The delete uses up the limit, and the add must not start a new one. Two separate waits would
  // take 5 + 5 = 10 seconds and log the line twice more, which the bound of 9 and the count of 2
  // rule out.
  EXPECT_EQ(store("s2", {{"secret", "late"}}),
            (json{{"code", -100}, {"message", "The operation couldn\u2019t be completed."}}));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(log.count(late), 2) << "the add does not wait once more";
  EXPECT_LT(seconds, 9.0);
  // The checks since the stop are non-fatal, so a failure among them does not leave the test
  // before the keyring runs again.
  ASSERT_EQ(kill(keyringPid(), SIGCONT), 0);
  // Once the service answers again, so does the keychain.
  EXPECT_EQ(store("s3", {{"secret", "back"}}), "Success");
  EXPECT_EQ(load("l3", json::array(), {"biometry match"}).message(), "back");
}

TEST_F(Keychain, NoSecretServiceOnTheBus) {
  ASSERT_GT(keyringPid(), 0);
  ASSERT_EQ(kill(keyringPid(), SIGTERM), 0);
  // Wait until the name has left the bus.
  auto bus = platform::glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  // The signal only asks the process to end, and its name stays on the bus until it disconnects. A
  // read sent before that could still be answered, or fail with a different message.
  ASSERT_TRUE(testsupport::runUntil([&] {
    // The bus daemon itself is asked. NameHasOwner only looks the name up and does not start the
    // service, as a call to the service could.
    platform::glib::GVariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    // It begins as TRUE, so a failed query counts as still owned and the wait goes on. The type
    // has to be gboolean: the format "b" writes an int-sized value, which a C++ bool could not
    // hold.
    gboolean owned = TRUE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return !owned;
  }));
  const std::string missing = "No keychain is available: no Secret Service answers on the session bus.";
  // A missing service has its own text, distinct from that for a service that is present but
  // silent; the code is -100 in both cases.
  expectUnavailable(
      *this, [&] { return load("l", json::array(), {}); }, missing);
  expectUnavailable(
      *this,
      [&] {
        call("s", "registerBiometricSecret", json::array({{{"secret", "nowhere"}}}));
        return delegate_->answersFor("s").at(0);
      },
      "The operation couldn\u2019t be completed.");
}

}  // namespace
