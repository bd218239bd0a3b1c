// The keychain store of the service's one secret: a generic-password item with a fixed account,
// readable only behind the platform's authentication prompt.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace services::biometric {

// A keychain operation failed with this status (never 0).
class KeychainError : public std::exception {
 public:
  explicit KeychainError(int32_t status) : status_(status) {}
  int32_t status() const { return status_; }
  // The generic description of an error; it does not contain the status.
  const char* what() const noexcept override { return "The operation couldn\u2019t be completed."; }

 private:
  int32_t status_;
};

class Secret {
 public:
  static constexpr const char* kAccount = "__vdr_secret_key";

  Secret() = default;
  virtual ~Secret() = default;

  // Adds the item with the secret as UTF-8 data, bound to the current enrolled biometry when
  // `invalidateOnEnrollment`, else to user presence. Throws KeychainError.
  virtual void storeItem(const std::string& secret, bool invalidateOnEnrollment);
  // The secret, once the user has passed the prompt with `prompt` as its text. Throws KeychainError.
  virtual std::string readItem(const std::string& prompt);
  // Deletes the item. Throws KeychainError (also when there is none).
  virtual void deleteItem();
};

}  // namespace services::biometric
