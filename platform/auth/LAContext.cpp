#include "platform/auth/LAContext.h"

#include <vector>

#include "platform/auth/AuthenticationPrompt.h"
#include "platform/auth/BiometricSensor.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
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

// Why biometry cannot be used now, or none.
std::optional<LAError> biometryUnusable(const device::Biometry& b) {
  if (b.type == "none") return LAErrorBiometryNotAvailable;
  if (!b.enrolled) return LAErrorBiometryNotEnrolled;
  if (b.lockedOut) return LAErrorBiometryLockout;
  return std::nullopt;
}

// One evaluation with its prompt on screen, from start to its one reply.
class PromptSession : public std::enable_shared_from_this<PromptSession> {
 public:
  PromptSession(long policy, std::string reason, std::optional<std::string> fallbackTitle, LAContext::Reply reply)
      : policy_(policy),
        reason_(std::move(reason)),
        fallbackTitle_(std::move(fallbackTitle)),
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
          // A person must type something; the simulated device takes any passcode.
          if (!passcode.empty()) answerWith(weak, SensorAnswer::Passcode);
        }};
    prompt_ = std::make_unique<AuthenticationPrompt>(appName(), reason_, fallbackTitle_.value_or(kDefaultFallbackTitle),
                                                     sensor.type, std::move(handlers));
    // With biometry out of use, the passcode policy goes straight to the passcode.
    if (biometryUnusable(sensor)) prompt_->showPasscodeEntry();
    active().push_back(shared_from_this());
    // The application resigning active, or ending, ends the prompt.
    for (const char* name :
         {ui::UIApplicationWillResignActiveNotification, ui::UIApplicationWillTerminateNotification}) {
      foundation::NotificationCenter::defaultCenter().addObserver(
          this, name, nullptr, [weak](const foundation::Notification&) {
            DispatchQueue::main().async([weak] {
              if (auto self = weak.lock()) self->finish(false, makeLAError(LAErrorSystemCancel));
            });
          });
    }
    prompt_->show();
  }

  std::string answer(SensorAnswer answer) {
    if (done_) return "the prompt has ended";
    bool passcodeStep = prompt_ && prompt_->isPasscodeStep();
    switch (answer) {
      case SensorAnswer::Match:
      case SensorAnswer::NoMatch:
        if (passcodeStep) return "the prompt asks for the passcode";
        return answer == SensorAnswer::Match ? match() : noMatch();
      case SensorAnswer::Cancel:
        finish(false, makeLAError(LAErrorUserCancel));
        return "";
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

 private:
  static void answerWith(const std::weak_ptr<PromptSession>& weak, SensorAnswer answer) {
    if (auto self = weak.lock()) self->answer(answer);
  }

  std::string match() {
    device::Device::current().update([](device::DeviceProfile& p) { p.biometry.failedMatches = 0; });
    finish(true, std::nullopt);
    return "";
  }

  std::string noMatch() {
    ++failures_;
    bool lockedOut = false;
    device::Device::current().update([&](device::DeviceProfile& p) {
      if (++p.biometry.failedMatches >= kLockoutAttempts) p.biometry.lockedOut = true;
      lockedOut = p.biometry.lockedOut;
    });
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
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    std::erase(active(), self);
    prompt_.reset();
    // The reply runs on a queue of the platform, never the main thread.
    DispatchQueue::global().async([reply = std::move(reply_), success, error] { reply(success, error); });
  }

  long policy_;
  std::string reason_;
  std::optional<std::string> fallbackTitle_;
  LAContext::Reply reply_;
  int failures_ = 0;
  bool done_ = false;
  std::unique_ptr<AuthenticationPrompt> prompt_;
};

}  // namespace

Error makeLAError(LAError code) { return Error{LAErrorDomain, code, describe(code)}; }

std::shared_ptr<LAContext> LAContext::create() { return std::shared_ptr<LAContext>(new LAContext()); }

bool LAContext::canEvaluatePolicy(long policy, std::optional<Error>* error) {
  auto sensor = device::Device::current().profile().biometry;
  biometryType_ = sensor.type == "finger" ? LABiometryTypeTouchID
                  : sensor.type == "face" ? LABiometryTypeFaceID
                                          : LABiometryTypeNone;
  std::optional<Error> failure;
  if (policy == LAPolicyDeviceOwnerAuthenticationWithBiometrics) {
    if (auto reason = biometryUnusable(sensor)) {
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
  if (!canEvaluatePolicy(policy, &error)) {
    DispatchQueue::global().async([reply = std::move(reply), error] { reply(false, error); });
    return;
  }
  // The prompt comes up on the main thread once the caller has returned.
  auto session = std::make_shared<PromptSession>(policy, localizedReason, fallbackTitle_, std::move(reply));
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

}  // namespace platform::auth
