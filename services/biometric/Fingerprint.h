// The biometric secret service: whether the device can authenticate its owner and with which
// kind of biometry, authentication behind the platform's prompt, and one secret in the keychain
// that is released only after biometric authentication or user presence.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shell/BridgePlugin.h"
#include "services/biometric/PluginError.h"

namespace services::biometric {

class Fingerprint : public platform::shell::BridgePlugin {
 public:
  Fingerprint();

  // The whole isAvailable action: answers before it returns.
  virtual void isAvailable(const platform::shell::BridgeCommand& command);
  // Reads the options, prepares a new context and starts the evaluation; sends nothing itself.
  virtual void performAuthentication(const platform::shell::BridgeCommand& command);
  // Replaces the keychain item with `secret` and answers the command.
  virtual void storeSecret(const std::string& secret, const platform::shell::BridgeCommand& command);
  // Reads the item behind the prompt (waiting on the main thread) and answers the command.
  virtual void readSecret(const platform::shell::BridgeCommand& command);
  virtual void authenticate(const platform::shell::BridgeCommand& command);
  virtual void registerBiometricSecret(const platform::shell::BridgeCommand& command);
  virtual void loadBiometricSecret(const platform::shell::BridgeCommand& command);

  // The page's message for a keychain status.
  static std::string keychainErrorMessage(int32_t status);
};

}  // namespace services::biometric
