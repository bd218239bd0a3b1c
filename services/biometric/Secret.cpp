#include "services/biometric/Secret.h"

#include "platform/security/Keychain.h"

namespace services::biometric {

namespace sec = platform::security;

namespace {
// The status of a read without usable data.
constexpr sec::OSStatus kNoUsableData = -67671;

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool isValidUTF8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p++;
    if (c < 0x80) continue;
    int more;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
  }
  return true;
}

}  // namespace

void Secret::storeItem(const std::string& secret, bool invalidateOnEnrollment) {
  sec::Data data(secret.begin(), secret.end());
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
  const auto* data = result ? std::get_if<sec::Data>(&*result) : nullptr;
  if (!data) throw KeychainError(kNoUsableData);
  std::string text(data->begin(), data->end());
  if (!isValidUTF8(text)) throw KeychainError(kNoUsableData);
  return text;
}

void Secret::deleteItem() {
  sec::KeychainQuery query = {
      {sec::kSecClass, std::string(sec::kSecClassGenericPassword)},
      {sec::kSecAttrAccount, std::string(kAccount)},
  };
  sec::OSStatus status = sec::SecItemDelete(query);
  if (status != sec::errSecSuccess) throw KeychainError(status);
}

}  // namespace services::biometric
