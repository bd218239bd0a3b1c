#include "platform/auth/LAContext.h"

#include <vector>

#include "platform/auth/AuthenticationPrompt.h"
#include "platform/auth/BiometricSensor.h"
#include "platform/auth/SensorState.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform::auth {

using foundation::DispatchQueue;
using foundation::Error;

namespace {

// A non-match ends the prompt after this many in a row within it.
constexpr int kPromptAttempts = 3;
// The sensor locks out after this many non-matches in a row, across prompts.
constexpr int kLockoutAttempts = 5;

const char* describe(LAError code) {
  switch (code) {
    case LAErrorAuthenticationFailed:
      return "Application retry limit exceeded.";
    case LAErrorUserCancel:
      return "Canceled by user.";
    case LAErrorUserFallback:
      return "Fallback authentication mechanism selected.";
    case LAErrorSystemCancel:
      return "Canceled by system.";
    case LAErrorPasscodeNotSet:
      return "Passcode not set.";
    case LAErrorBiometryNotAvailable:
      return "Biometry is not available on this device.";
    case LAErrorBiometryNotEnrolled:
      return "No identities are enrolled.";
    case LAErrorBiometryLockout:
      return "Biometry is locked out.";
  }
  return "Authentication failed.";
}

std::string appName() {
  auto& bundle = foundation::Bundle::mainBundle();
  if (auto name = bundle.stringForInfoDictionaryKey("CFBundleDisplayName"); name && !name->empty()) return *name;
  if (auto name = bundle.stringForInfoDictionaryKey("CFBundleName"); name && !name->empty()) return *name;
  return bundle.bundleIdentifier();
}

// Why biometry cannot be used now, or none. A sensor whose state cannot be read is not available.
std::optional<LAError> biometryUnusable(const device::Biometry& b, const std::optional<SensorState>& state) {
  if (b.type == "none" || !state) return LAErrorBiometryNotAvailable;
  if (state->enrolledSet.empty()) return LAErrorBiometryNotEnrolled;
  if (state->lockedOut) return LAErrorBiometryLockout;
  return std::nullopt;
}

// The reason as a prompt window shows it: at most kMaximumReasonLength characters, a longer one
// cut at a character and ended with an ellipsis.
std::string readableReason(const std::string& reason) {
  const auto* p = reinterpret_cast<const unsigned char*>(reason.data());
  size_t at = 0;
  for (size_t characters = 0; at < reason.size(); ++characters) {
    if (characters == kMaximumReasonLength) return reason.substr(0, at) + "\u2026";
    size_t length = p[at] < 0x80 ? 1 : foundation::decodeUTF8(p + at, reason.size() - at).second;
    if (length == 0) return reason.substr(0, at) + "\u2026";
    at += length;
  }
  return reason;
}

// Whether two texts are equal, in a time that does not depend on where they differ.
bool sameText(const std::string& a, const std::string& b) {
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return differ == 0;
}

// One evaluation with its prompt on screen, from start to its one reply.
class PromptSession : public std::enable_shared_from_this<PromptSession> {
 public:
  PromptSession(long policy, std::string reason, std::optional<std::string> fallbackTitle, std::string enrolledSet,
                LAContext::Reply reply)
      : policy_(policy),
        reason_(std::move(reason)),
        fallbackTitle_(std::move(fallbackTitle)),
        enrolledSet_(std::move(enrolledSet)),
        reply_(std::move(reply)) {}

  static std::vector<std::shared_ptr<PromptSession>>& active() {
    static std::vector<std::shared_ptr<PromptSession>> sessions;
    return sessions;
  }

  void start() {
    VDR_ASSERT_MAIN_THREAD();
    auto sensor = device::Device::current().profile().biometry;
    std::weak_ptr<PromptSession> weak = shared_from_this();
    AuthenticationPrompt::Handlers handlers{
        [weak] { answerWith(weak, SensorAnswer::Cancel); }, [weak] { answerWith(weak, SensorAnswer::Fallback); },
        [weak](bool match) { answerWith(weak, match ? SensorAnswer::Match : SensorAnswer::NoMatch); },
        [weak](const std::string& passcode) {
          if (auto self = weak.lock()) self->enterPasscode(passcode);
        }};
    prompt_ = std::make_unique<AuthenticationPrompt>(appName(), reason_, fallbackTitle_.value_or(kDefaultFallbackTitle),
                                                     sensor.type, std::move(handlers));
    active().push_back(shared_from_this());
    // The application resigning active, or ending, ends the prompt.
    for (const char* name :
         {ui::UIApplicationWillResignActiveNotification, ui::UIApplicationWillTerminateNotification}) {
      endSubscriptions_.push_back(foundation::NotificationCenter::defaultCenter().addObserverForName(
          name, nullptr, [weak](const foundation::Notification&) {
            DispatchQueue::main().async([weak] {
              if (auto self = weak.lock()) self->finish(false, makeLAError(LAErrorSystemCancel));
            });
          }));
    }
    // The sensor may have changed since the policy was checked; with biometry out of use, the
    // passcode policy goes straight to the passcode.
    if (!checkSensor()) return;
    prompt_->show();
  }

  // Takes the sensor as it is now: a change since the prompt came up ends it as the platform
  // does, or leaves the passcode policy only its passcode step. False when the prompt has ended.
  bool checkSensor() {
    if (done_) return false;
    auto sensor = device::Device::current().profile().biometry;
    auto state = readSensorState();
    if (!sensor.passcodeSet) {
      finish(false, makeLAError(LAErrorPasscodeNotSet));
      return false;
    }
    if (auto reason = biometryUnusable(sensor, state)) {
      if (policy_ == LAPolicyDeviceOwnerAuthentication) {
        prompt_->showPasscodeEntry();
        return true;
      }
      finish(false, makeLAError(*reason));
      return false;
    }
    // Another set enrolled while the prompt was up: the system ends the prompt.
    if (!enrolledSet_.empty() && state->enrolledSet != enrolledSet_) {
      finish(false, makeLAError(LAErrorSystemCancel));
      return false;
    }
    return true;
  }

  std::string answer(SensorAnswer answer) {
    if (done_) return "the prompt has ended";
    if (answer == SensorAnswer::Cancel) {
      finish(false, makeLAError(LAErrorUserCancel));
      return "";
    }
    if (!checkSensor()) return "the prompt has ended: the sensor changed";
    bool passcodeStep = prompt_ && prompt_->isPasscodeStep();
    switch (answer) {
      case SensorAnswer::Match:
      case SensorAnswer::NoMatch:
        if (passcodeStep) return "the prompt asks for the passcode";
        return answer == SensorAnswer::Match ? match() : noMatch();
      case SensorAnswer::Cancel:
        break;
      case SensorAnswer::Fallback:
        if (passcodeStep) return "the prompt asks for the passcode";
        if (fallbackTitle_ && fallbackTitle_->empty()) return "the prompt has no fallback button";
        if (policy_ == LAPolicyDeviceOwnerAuthenticationWithBiometrics) {
          finish(false, makeLAError(LAErrorUserFallback));
        } else {
          prompt_->showPasscodeEntry();
        }
        return "";
      case SensorAnswer::Passcode:
        if (policy_ != LAPolicyDeviceOwnerAuthentication) return "the prompt takes biometry only, not the passcode";
        finish(true, std::nullopt);
        return "";
    }
    return "";
  }

  // A passcode typed into the prompt: the device's passcode opens it, any other is refused and the
  // prompt asks again.
  void enterPasscode(const std::string& passcode) {
    if (done_ || !checkSensor()) return;
    if (policy_ != LAPolicyDeviceOwnerAuthentication) return;
    if (sameText(passcode, device::Device::current().profile().biometry.passcode)) {
      finish(true, std::nullopt);
    } else {
      prompt_->showWrongPasscode();
    }
  }

 private:
  static void answerWith(const std::weak_ptr<PromptSession>& weak, SensorAnswer answer) {
    if (auto self = weak.lock()) self->answer(answer);
  }

  std::string match() {
    changeSensorState([](SensorState& s) { s.failedMatches = 0; });
    finish(true, std::nullopt);
    return "";
  }

  std::string noMatch() {
    ++failures_;
    bool lockedOut = false;
    std::string refusal = changeSensorState([&](SensorState& s) {
      if (++s.failedMatches >= kLockoutAttempts) s.lockedOut = true;
      lockedOut = s.lockedOut;
    });
    if (!refusal.empty()) lockedOut = true;  // a count that cannot be kept locks the sensor
    if (lockedOut) {
      if (policy_ == LAPolicyDeviceOwnerAuthentication) {
        prompt_->showPasscodeEntry();
      } else {
        finish(false, makeLAError(LAErrorBiometryLockout));
      }
    } else if (failures_ >= kPromptAttempts) {
      finish(false, makeLAError(LAErrorAuthenticationFailed));
    } else {
      prompt_->showTryAgain();
    }
    return "";
  }

  void finish(bool success, std::optional<Error> error) {
    if (done_) return;
    done_ = true;
    auto self = shared_from_this();
    endSubscriptions_.clear();
    std::erase(active(), self);
    prompt_.reset();
    // The reply runs on a queue of the platform, never the main thread.
    DispatchQueue::global().async([reply = std::move(reply_), success, error] { reply(success, error); });
  }

  long policy_;
  std::string reason_;
  std::optional<std::string> fallbackTitle_;
  // The set enrolled when the policy was checked (empty: none).
  std::string enrolledSet_;
  LAContext::Reply reply_;
  int failures_ = 0;
  bool done_ = false;
  std::unique_ptr<AuthenticationPrompt> prompt_;
  std::vector<foundation::Subscription> endSubscriptions_;
};

}  // namespace

Error makeLAError(LAError code) { return Error{LAErrorDomain, code, describe(code)}; }

std::shared_ptr<LAContext> LAContext::create() { return std::shared_ptr<LAContext>(new LAContext()); }

bool LAContext::canEvaluatePolicy(long policy, std::optional<Error>* error) { return check(policy, error, nullptr); }

bool LAContext::check(long policy, std::optional<Error>* error, std::string* enrolledSet) {
  auto sensor = device::Device::current().profile().biometry;
  auto state = readSensorState();
  if (enrolledSet && state) *enrolledSet = state->enrolledSet;
  biometryType_ = sensor.type == "finger" ? LABiometryTypeTouchID
                  : sensor.type == "face" ? LABiometryTypeFaceID
                                          : LABiometryTypeNone;
  std::optional<Error> failure;
  if (policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics) {
    if (auto reason = biometryUnusable(sensor, state)) {
      failure = makeLAError(*reason);
    } else if (!sensor.passcodeSet) {
      failure = makeLAError(LAErrorPasscodeNotSet);
    }
  } else if (policy == LAPolicyDeviceOwnerAuthentication) {
    if (!sensor.passcodeSet) failure = makeLAError(LAErrorPasscodeNotSet);
  } else {
    failure = Error{LAErrorDomain, LAErrorAuthenticationFailed, "Unknown authentication policy."};
  }
  if (error) *error = failure;
  return !failure;
}

void LAContext::evaluatePolicy(long policy, const std::string& localizedReason, Reply reply) {
  std::optional<Error> error;
  std::string enrolledSet;
  if (!check(policy, &error, &enrolledSet)) {
    DispatchQueue::global().async([reply = std::move(reply), error] { reply(false, error); });
    return;
  }
  // The prompt comes up on the main thread once the caller has returned.
  auto session = std::make_shared<PromptSession>(policy, readableReason(localizedReason), fallbackTitle_,
                                                 std::move(enrolledSet), std::move(reply));
  DispatchQueue::main().async([session] { session->start(); });
}

std::string answerPrompt(SensorAnswer answer) {
  VDR_ASSERT_MAIN_THREAD();
  auto& sessions = PromptSession::active();
  if (sessions.empty()) return "no authentication prompt is shown";
  auto newest = sessions.back();
  return newest->answer(answer);
}

bool isPromptShown() { return !PromptSession::active().empty(); }

void sensorDidChange() {
  VDR_ASSERT_MAIN_THREAD();
  // A copy: a prompt that ends leaves the list.
  auto sessions = PromptSession::active();
  for (const auto& session : sessions) session->checkSensor();
}

}  // namespace platform::auth
