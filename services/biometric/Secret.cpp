/*
 * Keeps a single secret as a generic-password keychain item. The three operations find the same
 * item because their queries share the class and account, and a status other than success leaves
 * each of them as a KeychainError. Adding does not replace, so a caller must delete before storing
 * again.
 */
#include "services/biometric/Secret.h"

#include "platform/foundation/JSONSerialization.h"
#include "platform/security/Keychain.h"

namespace services::biometric {

namespace sec = platform::security;

namespace {
// The status of a read without usable data.
constexpr sec::OSStatus kNoUsableData = -67671;
}  // namespace

void Secret::storeItem(const std::string& secret, bool invalidateOnEnrollment) {
  // The bytes are copied one for one, and readItem turns them back the same way.
  sec::Data data(secret.begin(), secret.end());
  // The item is readable only while the device is unlocked and does not move to another device.
  // With the current biometry set, a change in enrolment makes it unreadable; user presence also
  // accepts the passcode.
  auto access = sec::SecAccessControlCreateWithFlags(
      nullptr, sec::kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
      invalidateOnEnrollment ? sec::kSecAccessControlBiometryCurrentSet : sec::kSecAccessControlUserPresence, nullptr);
  sec::KeychainQuery query = {
      {sec::kSecClass, std::string(sec::kSecClassGenericPassword)},
      {sec::kSecAttrAccount, std::string(kAccount)},
      {sec::kSecAttrAccessControl, access},
      {sec::kSecValueData, std::move(data)},
  };
  sec::OSStatus status = sec::SecItemAdd(query, nullptr);
  if (status != sec::errSecSuccess) throw KeychainError(status);
}

std::string Secret::readItem(const std::string& prompt) {
  auto access = sec::SecAccessControlCreateWithFlags(nullptr, sec::kSecAttrAccessibleWhenUnlockedThisDeviceOnly,
                                                     sec::kSecAccessControlBiometryCurrentSet, nullptr);
  sec::KeychainQuery query = {
      {sec::kSecClass, std::string(sec::kSecClassGenericPassword)},
      {sec::kSecAttrAccount, std::string(kAccount)},
      {sec::kSecMatchLimit, std::string(sec::kSecMatchLimitOne)},
      {sec::kSecReturnData, true},
      {sec::kSecAttrAccessControl, access},
      {sec::kSecUseOperationPrompt, prompt},
  };
  std::optional<sec::KeychainValue> result;
  sec::OSStatus status = sec::SecItemCopyMatching(query, &result);
  if (status != sec::errSecSuccess) throw KeychainError(status);
  // Success alone is not enough: a missing result, or one that holds something other than data, is
  // reported as unusable.
  const auto* data = result ? std::get_if<sec::Data>(&*result) : nullptr;
  if (!data) throw KeychainError(kNoUsableData);
  std::string text(data->begin(), data->end());
  if (!platform::foundation::JSONSerialization::isWritableText(text)) throw KeychainError(kNoUsableData);
  return text;
}

void Secret::deleteItem() {
  // No access control is named, so the item matches however it was stored.
  sec::KeychainQuery query = {
      {sec::kSecClass, std::string(sec::kSecClassGenericPassword)},
      {sec::kSecAttrAccount, std::string(kAccount)},
  };
  sec::OSStatus status = sec::SecItemDelete(query);
  if (status != sec::errSecSuccess) throw KeychainError(status);
}

}  // namespace services::biometric
