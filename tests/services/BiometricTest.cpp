// The biometric secret service against the simulated sensor's prompt (answered through the
// control channel, as a test or a person would) and a real gnome-keyring on a private bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/RecordingDelegate.h"
#include "../support/TestSupport.h"
#include "platform/auth/BiometricSensor.h"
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
  void sendResult(const BridgeResult& r, const std::optional<std::string>& id) override {
    onMain_.push_back(platform::foundation::isMainThread());
    RecordingDelegate::sendResult(r, id);
  }
  std::vector<bool> onMain_;
};

std::string control(const std::string& line) { return platform::runner::runControlCommand(line); }

class Biometric : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.write("config.json", R"({"startPage": "index.html"})");
    app_.write("Info.json", R"({"CFBundleDisplayName": "Vault", "CFBundleIdentifier": "org.example.vault"})");
    app_.activate();
    platform::device::Device::current().setProfile(platform::device::DeviceProfile::builtIn());
    service_->setCommandDelegate(delegate_);
    platform::ui::Application::sharedApplication().becomeActive();
  }

  // Runs an action as the shell does, on the main thread.
  void call(const std::string& id, const std::string& action, json args = json::array()) {
    auto command = BridgeCommand::fromJson(json::array({id, "Fingerprint", action, args}));
    service_->performAction(action, *command);
  }

  // The one answer to `id`, once it has come.
  BridgeResult answer(const std::string& id) {
    EXPECT_TRUE(testsupport::runUntil([&] { return !delegate_->answersFor(id).empty(); }, 20)) << "no answer to " << id;
    auto answers = delegate_->answersFor(id);
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? BridgeResult::withStatus(BridgeStatus::NoResult) : answers.front();
  }

  // Sends each control command once an authentication prompt is shown; records the prompt as it
  // was then and the commands' answers. Works while an action waits on the main thread too.
  void answerPrompts(std::deque<std::string> commands) {
    auto pending = std::make_shared<std::deque<std::string>>(std::move(commands));
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, pending, step] {
      if (pending->empty()) return;
      if (platform::auth::isPromptShown()) {
        prompts_.push_back(json::parse(control("alerts").substr(3)));
        // "{id}" stands for the identifier of the prompt on screen.
        std::string line = pending->front();
        if (auto at = line.find("{id}"); at != std::string::npos)
          line.replace(at, 4, std::to_string(prompts_.back().back()["id"].get<int>()));
        controlAnswers_.push_back(control(line));
        pending->pop_front();
      }
      if (!pending->empty()) DispatchQueue::main().asyncAfter(0.02, *step);
    };
    DispatchQueue::main().async(*step);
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
  const json backup = json::array({{{"allowBackup", true}}});
  auto error = [](int code, const char* text) { return json{{"code", code}, {"message", text}}; };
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
    platform::device::Device::current().setProfile(profile);
    for (const auto& line : c.sensor) ASSERT_EQ(control("biometry " + line), "ok");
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
  struct Case {
    const char* name;
    std::vector<std::string> sensor;
    json args;
    std::deque<std::string> answers;
    BridgeStatus status;
    json message;
  };
  auto error = [](int code, const char* text) { return json{{"code", code}, {"message", text}}; };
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
    platform::device::Device::current().setProfile(platform::device::DeviceProfile::builtIn());
    for (const auto& line : c.sensor) ASSERT_EQ(control("biometry " + line), "ok");
    std::string id = "auth" + std::to_string(i);
    controlAnswers_.clear();
    answerPrompts(c.answers);
    call(id, "authenticate", c.args);
    // With a prompt, nothing is answered before the prompt is.
    if (!c.answers.empty()) {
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
    prompts_.clear();
    answerPrompts({"biometry cancel"});
    std::string id = "prompt" + std::to_string(i);
    call(id, "authenticate", cases[i].args);
    answer(id);
    ASSERT_EQ(prompts_.size(), 1u);
    ASSERT_EQ(prompts_[0].size(), 1u);
    const json& prompt = prompts_[0][0];
    EXPECT_EQ(prompt["title"], "Vault");
    EXPECT_EQ(prompt["message"], cases[i].reason);
    EXPECT_EQ(prompt["buttons"], json(cases[i].buttons));
  }
}

TEST_F(Biometric, PromptStaysAfterANonMatchAndRefusesAnswersThatDoNotApply) {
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
  EXPECT_EQ(answer("a").message(), (json{{"code", -100}, {"message", "Canceled by system."}}));
  EXPECT_FALSE(platform::auth::isPromptShown());
}

// ---- the secret in the keychain -----------------------------------------------------------------

// Every file below a folder, as bytes.
std::string allBytesBelow(const std::filesystem::path& folder) {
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

class Keychain : public Biometric {
 protected:
  json store(const std::string& id, json options) {
    call(id, "registerBiometricSecret", json::array({options}));
    auto answers = delegate_->answersFor(id);  // answered before the action returns
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? json() : answers[0].message();
  }
  // Reads the secret, answering its prompt(s) with `answers`; returns the page's answer.
  BridgeResult load(const std::string& id, json args, std::deque<std::string> answers) {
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
    return pid ? static_cast<pid_t>(std::atoi(pid)) : 0;
  }
};

TEST_F(Keychain, StoredSecretComesBackBehindThePrompt) {
  testsupport::LogCapture log;
  // A secret outside ASCII; its mark "Tresor" must show up nowhere in the clear.
  const std::string secret = "Gr\u00fc\u00dfe vom Tresor \u2713 \U0001F511 \"quoted\"";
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
  EXPECT_EQ(load("cancel", json::array(), {"biometry cancel"}).message(),
            (json{{"code", -108}, {"message", "User canceled the operation."}}));
  // A biometry-only item shows no fallback button.
  EXPECT_EQ(prompts_.back()[0]["buttons"], json({"Cancel"}));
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
  const Row rows[] = {
      {-25300, "Secret not found", "The specified item could not be found in the keychain."},
      {-25293, "Authentication failed", "The user name or passphrase you entered is not correct."},
      {-128, "Biometric dissmissed", "User canceled the operation."},
      {-67671, "Unknown error -67671", "Unknown error -67671"},
      {-25308, "Unknown error -25308",
       "The keychain is locked: its Secret Service collection would need an unlock prompt."},
  };
  for (const auto& [version, newer] : {std::pair{"11.2", false}, {"11.3", true}, {"12", true}}) {
    auto profile = platform::device::DeviceProfile::builtIn();
    profile.systemVersion = version;
    platform::device::Device::current().setProfile(profile);
    for (const auto& row : rows)
      EXPECT_EQ(Fingerprint::keychainErrorMessage(row.status), newer ? row.current : row.old) << version;
  }
}

TEST_F(Keychain, FlagEightItemIsLostWithANewEnrollmentWhileUserPresenceStays) {
  ASSERT_EQ(store("s8", {{"secret", "bound"}, {"invalidateOnEnrollment", true}}), "Success");
  EXPECT_EQ(load("before", json::array(), {"biometry match"}).message(), "bound");
  ASSERT_EQ(control("biometry enroll"), "ok");
  prompts_.clear();
  EXPECT_EQ(load("after", json::array(), {}).message()["code"], -113);
  EXPECT_TRUE(prompts_.empty());

  // Anything but the Boolean true binds the item to user presence.
  int n = 0;
  for (const json& flag : {json("true"), json(nullptr), json(1)}) {
    std::string id = std::to_string(++n);
    ASSERT_EQ(store("s" + id, {{"secret", "present"}, {"invalidateOnEnrollment", flag}}), "Success");
    ASSERT_EQ(control("biometry enroll"), "ok");
    EXPECT_EQ(load("kept" + id, json::array(), {"biometry match"}).message(), "present") << flag;
  }
}

TEST_F(Keychain, RegisterWithoutATextSecretAnswersNothingAndLeavesTheItem) {
  ASSERT_EQ(store("keep", {{"secret", "kept"}}), "Success");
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
  app_.activate();
  EXPECT_EQ(load("a2", json::array(), {"biometry match"}).message(), "of the vault");
}

// Runs `action` and checks that it answered -100 with `message` within the keychain's deadline.
void expectUnavailable(Keychain& t, const std::function<BridgeResult()>& action, const std::string& message) {
  auto start = std::chrono::steady_clock::now();
  auto result = action();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.status(), BridgeStatus::Error);
  EXPECT_EQ(result.message(), (json{{"code", -100}, {"message", message}}));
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
  ASSERT_GE(secret_service_lock_sync(service.get(), objects.get(), nullptr, nullptr, error.out()), 1)
      << error.message();

  const std::string locked = "The keychain is locked: its Secret Service collection would need an unlock prompt.";
  expectUnavailable(
      *this, [&] { return load("l", json::array(), {}); }, locked);
  expectUnavailable(
      *this,
      [&] {
        call("s2", "registerBiometricSecret", json::array({{{"secret", "new"}}}));
        return delegate_->answersFor("s2").at(0);
      },
      "The operation couldn\u2019t be completed.");
  EXPECT_FALSE(platform::auth::isPromptShown());
}

TEST_F(Keychain, ServiceThatDoesNotAnswerIsGivenUpAfterFiveSeconds) {
  ASSERT_EQ(store("s", {{"secret", "waiting"}}), "Success");
  ASSERT_GT(keyringPid(), 0);
  ASSERT_EQ(kill(keyringPid(), SIGSTOP), 0);
  expectUnavailable(
      *this, [&] { return load("l", json::array(), {}); },
      "The keychain's Secret Service did not answer within 5 seconds.");
  ASSERT_EQ(kill(keyringPid(), SIGCONT), 0);
}

TEST_F(Keychain, NoSecretServiceOnTheBus) {
  ASSERT_GT(keyringPid(), 0);
  ASSERT_EQ(kill(keyringPid(), SIGTERM), 0);
  // Wait until the name has left the bus.
  auto bus = platform::glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus);
  ASSERT_TRUE(testsupport::runUntil([&] {
    platform::glib::GVariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    gboolean owned = TRUE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return !owned;
  }));
  const std::string missing = "No keychain is available: no Secret Service answers on the session bus.";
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
