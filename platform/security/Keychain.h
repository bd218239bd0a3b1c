// Keychain items with access control, kept in the desktop's Secret Service (through libsecret,
// under a schema of our own). An item belongs to one application: its attributes hold the
// account and the application's identity, so that two applications never see each other's
// items. Reading an item runs the platform's authentication prompt first (see platform/auth):
// the access-control flag kept with the item decides what the prompt accepts.
//
// An item bound to the enrolled biometric set keeps the identity of the set it was stored with.
//
// Every call answers within a few seconds: a Secret Service that is missing, locked (it would need
// an unlock prompt) or does not answer gives a status of its own, never "item not found". The
// calls run on the main thread and serve its main context while they wait.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Error.h"

namespace platform::security {

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecUserCanceled = -128;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecNoDefaultKeychain = -25307;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecServiceNotAvailable = -67585;

// Access-control flags.
inline constexpr uint32_t kSecAccessControlUserPresence = 1;
inline constexpr uint32_t kSecAccessControlBiometryCurrentSet = 8;

// Keys and values of the queries.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrAccessControl = "accc";
inline constexpr const char* kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "akpu";
inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecUseOperationPrompt = "u_OpPrompt";

struct AccessControl {
  std::string protection;
  uint32_t flags = 0;
};
using SecAccessControlRef = std::shared_ptr<const AccessControl>;

using Data = std::vector<uint8_t>;
using KeychainValue = std::variant<std::string, bool, Data, SecAccessControlRef>;
// A query: keys with their values, in order.
using KeychainQuery = std::vector<std::pair<std::string, KeychainValue>>;

// An access-control object for a protection and flags. Never fails for the protection and flags
// above; `error` (when given) is set otherwise.
SecAccessControlRef SecAccessControlCreateWithFlags(std::nullptr_t allocator, const std::string& protection,
                                                    uint32_t flags, std::optional<foundation::Error>* error);

// Adds a generic-password item (class, account, access control, data). errSecDuplicateItem when
// the application already has an item of that account.
OSStatus SecItemAdd(const KeychainQuery& query, std::nullptr_t result);
// Reads the data of the application's item of an account, behind the authentication prompt with
// the query's operation prompt text. On success `result` holds the data.
OSStatus SecItemCopyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result);
// Deletes the application's items of an account; errSecItemNotFound when there is none.
OSStatus SecItemDelete(const KeychainQuery& query);
// The platform's text for a status, or none for a status it does not know.
std::optional<std::string> SecCopyErrorMessageString(OSStatus status, std::nullptr_t reserved);

// The application's identity in its items' attributes: "id:" and its CFBundleIdentifier, else
// "path:" and the real path of the package folder. The two kinds never name the same owner.
std::string keychainApplicationIdentity();

// While one lives, the keychain calls of the main thread share one time limit for the Secret
// Service (the keychain's 5 seconds) instead of one each: an action of several calls (a delete and
// an add) answers within it as a whole, and a call after the limit answers
// errSecServiceNotAvailable at once.
class SecItemActionDeadline {
 public:
  SecItemActionDeadline();
  ~SecItemActionDeadline();
  SecItemActionDeadline(const SecItemActionDeadline&) = delete;
  SecItemActionDeadline& operator=(const SecItemActionDeadline&) = delete;
};

}  // namespace platform::security
