/*
 * Answers four bridge actions about owner authentication and one stored secret, turning results
 * and failures into bridge replies. Options are read from the first argument of the command, and a
 * missing or mistyped option falls back to a default. The availability check and the two secret
 * actions answer before they return, while authentication answers later from the reply passed to
 * the context. Secret handling goes through a short-lived store object whose exceptions are
 * translated here into the numeric codes the page sees. The methods share no state of their own;
 * each call builds its own context or store.
 */
#include "services/biometric/Fingerprint.h"

#include <cstdlib>
#include <memory>

#include "platform/auth/LAContext.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Device.h"
#include "services/biometric/Secret.h"

namespace services::biometric {

using nlohmann::json;
using platform::auth::LAContext;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

namespace {

constexpr const char* kSuccess = "Success";
constexpr const char* kSomethingWentWrong = "Something went wrong";
constexpr const char* kNotAvailable = "Not available";
constexpr const char* kDefaultFallbackTitle = "Use Pin";
constexpr const char* kDefaultReason = "Authentication";

// The code goes out as its number, so a missing enrolment gives {"code": -106, "message": ...}.
json errorDictionary(PluginError code, const std::string& message) {
  return json{{"code", rawValue(code)}, {"message", message}};
}

// Argument 0 when it is an options dictionary, else none.
const json* optionsOf(const BridgeCommand& command) {
  // The result points into the command's arguments rather than at a copy, so it must not be used
  // after they are gone. Null stands for no options, and option() accepts it, so callers can chain
  // the two without a check.
  const json& arguments = command.arguments();
  if (!arguments.is_array() || arguments.empty() || !arguments[0].is_object()) return nullptr;
  return &arguments[0];
}

// An option of one kind; a value of another kind counts as absent.
const json* option(const json* options, const char* key, json::value_t kind) {
  if (!options) return nullptr;
  auto it = options->find(key);
  if (it == options->end() || it->type() != kind) return nullptr;
  return &*it;
}

// The sign is dropped before the switch, so -2 and 2 both become BIOMETRIC_DISMISSED, sent as
// -108. Numbers without a case, such as 3 or 4, become the unknown error, -100.
PluginError mapEvaluationError(long code) {
  switch (std::labs(code)) {
    case 1:
      return PluginError::BIOMETRIC_AUTHENTICATION_FAILED;
    case 2:
      return PluginError::BIOMETRIC_DISMISSED;
    case 5:
      return PluginError::BIOMETRIC_SCREEN_GUARD_UNSECURED;
    case 6:
      return PluginError::BIOMETRIC_UNAVAILABLE;
    case 7:
      return PluginError::BIOMETRIC_NOT_ENROLLED;
    case 8:
      return PluginError::BIOMETRIC_LOCKED_OUT;
    default:
      return PluginError::BIOMETRIC_UNKNOWN_ERROR;
  }
}

}  // namespace

// The strings are the action names the commands use. The methods are virtual, so a pointer to one
// still reaches a subclass's override.
Fingerprint::Fingerprint() {
  registerAction("isAvailable", &Fingerprint::isAvailable);
  registerAction("authenticate", &Fingerprint::authenticate);
  registerAction("registerBiometricSecret", &Fingerprint::registerBiometricSecret);
  registerAction("loadBiometricSecret", &Fingerprint::loadBiometricSecret);
}

void Fingerprint::isAvailable(const BridgeCommand& command) {
  auto context = LAContext::create();
  json options = command.argumentAtIndex(0);
  // Anything but an object is replaced by an empty one, so the lookup below finds no allowBackup
  // and the stricter biometrics-only policy is chosen.
  if (!options.is_object()) options = json::object();
  auto allowBackup = options.find("allowBackup");
  long policy = allowBackup != options.end() && allowBackup->is_boolean() && allowBackup->get<bool>()
                    ? platform::auth::LAPolicyDeviceOwnerAuthentication
                    : platform::auth::LAPolicyDeviceOwnerAuthenticationWithBiometrics;

  std::optional<platform::foundation::Error> error;
  bool canEvaluate = context->canEvaluatePolicy(policy, &error);
  // This first value survives only on systems before 11.0, where the kind of biometry is not asked
  // for and success without an error means "finger".
  std::string kind = error ? "none" : "finger";

  if (canEvaluate) {
    if (platform::ui::Device::currentDevice().isSystemVersionAtLeast(11, 0)) {
      // The kind is read after canEvaluatePolicy, which is what fills it in on the context. With
      // allowBackup true, a device that has a passcode but no biometry can pass the check and
      // still answer OK with "none".
      switch (context->biometryType()) {
        case platform::auth::LABiometryTypeTouchID:
          kind = "finger";
          break;
        case platform::auth::LABiometryTypeFaceID:
          kind = "face";
          break;
        default:
          kind = "none";
      }
    }
    sendResult(BridgeResult::withString(BridgeStatus::OK, kind), command.callbackId());
  } else if (error) {
    // Just two causes get their own code here, -106 for not enrolled and -101 for not available;
    // other errors keep -100. The message is the platform's localized text in each case.
    PluginError code = PluginError::BIOMETRIC_UNKNOWN_ERROR;
    if (error->code == platform::auth::LAErrorBiometryNotEnrolled) code = PluginError::BIOMETRIC_NOT_ENROLLED;
    if (error->code == platform::auth::LAErrorBiometryNotAvailable) code = PluginError::BIOMETRIC_UNAVAILABLE;
    sendResult(BridgeResult::withDictionary(BridgeStatus::Error, errorDictionary(code, error->localizedDescription)),
               command.callbackId());
  } else {
    // A refusal without an error is answered with a plain string, so the page must not expect a
    // dictionary with a code on every failure.
    sendResult(BridgeResult::withString(BridgeStatus::Error, kNotAvailable), command.callbackId());
  }
}

void Fingerprint::authenticate(const BridgeCommand& command) { performAuthentication(command); }

// Needs the service to be owned by a shared_ptr, because shared_from_this throws otherwise.
void Fingerprint::performAuthentication(const BridgeCommand& command) {
  auto context = LAContext::create();
  // This result is sent unchanged when the evaluation fails without giving an error; it has a
  // message but no code. It is shared so that the reply, whose captures are const, can still
  // replace it.
  auto pending = std::make_shared<BridgeResult>(
      BridgeResult::withDictionary(BridgeStatus::Error, json{{"message", kSomethingWentWrong}}));

  const json* options = optionsOf(command);
  long policy = platform::auth::LAPolicyDeviceOwnerAuthentication;
  // Three cases: true limits the policy to biometrics and ignores fallbackButtonTitle, false keeps
  // the passcode and sets a title, and an absent option keeps the passcode but leaves the
  // context's title alone. The string "true" is not a boolean and counts as absent.
  if (const json* disableBackup = option(options, "disableBackup", json::value_t::boolean)) {
    if (disableBackup->get<bool>()) {
      context->setLocalizedFallbackTitle("");
      policy = platform::auth::LAPolicyDeviceOwnerAuthenticationWithBiometrics;
    } else {
      const json* title = option(options, "fallbackButtonTitle", json::value_t::string);
      context->setLocalizedFallbackTitle(title ? title->get<std::string>() : kDefaultFallbackTitle);
    }
  }
  const json* description = option(options, "description", json::value_t::string);
  std::string reason = description ? description->get<std::string>() : kDefaultReason;

  // The reply holds the service without owning it, and its own copy of the command.
  std::weak_ptr<Fingerprint> weakSelf = std::static_pointer_cast<Fingerprint>(shared_from_this());
  auto authenticationReply = [weakSelf, pending, command](bool success,
                                                          const std::optional<platform::foundation::Error>& error) {
    if (success) {
      *pending = BridgeResult::withString(BridgeStatus::OK, kSuccess);
    } else if (error) {
      *pending = BridgeResult::withDictionary(
          BridgeStatus::Error, errorDictionary(mapEvaluationError(error->code), error->localizedDescription));
    }
    // If the service was destroyed while the prompt was up, the lock fails and nothing is sent.
    if (auto self = weakSelf.lock()) self->sendResult(*pending, command.callbackId());
  };
  context->evaluatePolicy(policy, reason, std::move(authenticationReply));
}

void Fingerprint::registerBiometricSecret(const BridgeCommand& command) {
  // Only the kind is tested, so an empty string is still stored as a secret.
  const json* secret = option(optionsOf(command), "secret", json::value_t::string);
  if (!secret) return;  // no text to keep: no answer, the keychain stays as it is
  storeSecret(secret->get<std::string>(), command);
}

void Fingerprint::storeSecret(const std::string& secret, const BridgeCommand& command) {
  // The delete and the add answer within the keychain's one time limit together.
  platform::security::SecItemActionDeadline deadline;
  // The old item goes first because the keychain refuses a second one with the same class and
  // account. A first registration has nothing to delete, and that exception is expected. Once the
  // delete has succeeded, a failing add leaves no secret behind.
  Secret store;
  try {
    store.deleteItem();
  } catch (const KeychainError&) {
    // No old item, or it could not be deleted: the store goes on.
  }
  const json* invalidate = option(optionsOf(command), "invalidateOnEnrollment", json::value_t::boolean);
  bool invalidateOnEnrollment = invalidate && invalidate->get<bool>();
  try {
    store.storeItem(secret, invalidateOnEnrollment);
    sendResult(BridgeResult::withString(BridgeStatus::OK, kSuccess), command.callbackId());
  } catch (const KeychainError& e) {
    // The keychain status is not passed on: a failed add has the code -100 and the exception's
    // generic text.
    sendResult(BridgeResult::withDictionary(BridgeStatus::Error,
                                            errorDictionary(PluginError::BIOMETRIC_UNKNOWN_ERROR, e.what())),
               command.callbackId());
  }
}

void Fingerprint::loadBiometricSecret(const BridgeCommand& command) { readSecret(command); }

void Fingerprint::readSecret(const BridgeCommand& command) {
  const json* description = option(optionsOf(command), "description", json::value_t::string);
  std::string prompt = description ? description->get<std::string>() : kDefaultReason;
  Secret store;
  try {
    std::string secret = store.readItem(prompt);
    sendResult(BridgeResult::withString(BridgeStatus::OK, secret), command.callbackId());
  } catch (const KeychainError& e) {
    PluginError code = PluginError::BIOMETRIC_UNKNOWN_ERROR;
    // Statuses without a case, including the one readItem throws for unusable data, keep -100; the
    // status then shows only through the message.
    switch (e.status()) {
      case platform::security::errSecItemNotFound:
        code = PluginError::BIOMETRIC_SECRET_NOT_FOUND;
        break;
      case platform::security::errSecAuthFailed:
        code = PluginError::BIOMETRIC_AUTHENTICATION_FAILED;
        break;
      case platform::security::errSecUserCanceled:
        code = PluginError::BIOMETRIC_DISMISSED;
        break;
    }
    sendResult(
        BridgeResult::withDictionary(BridgeStatus::Error, errorDictionary(code, keychainErrorMessage(e.status()))),
        command.callbackId());
  }
}

std::string Fingerprint::keychainErrorMessage(int32_t status) {
  // The system's own text is preferred from 11.3 on; older systems, and statuses it has no text
  // for, use the fixed English texts below.
  if (platform::ui::Device::currentDevice().isSystemVersionAtLeast(11, 3)) {
    if (auto text = platform::security::SecCopyErrorMessageString(status, nullptr)) return *text;
  }
  switch (status) {
    case platform::security::errSecItemNotFound:
      return "Secret not found";
    case platform::security::errSecAuthFailed:
      return "Authentication failed";
    case platform::security::errSecUserCanceled:
      return "Biometric dissmissed";
    default:
      return "Unknown error " + std::to_string(status);
  }
}

}  // namespace services::biometric
