#include "platform/security/Keychain.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/auth/LAContext.h"
#include "platform/auth/SensorState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/glib/GRef.h"

namespace platform::security {

using foundation::DispatchQueue;
using foundation::Log;
using glib::GErrorPtr;
using glib::GRef;

namespace {

// The longest a Secret Service call, or an action of several calls, may take before the keychain
// gives up on it.
constexpr double kServiceDeadlineSeconds = 5.0;

using Clock = std::chrono::steady_clock;

// The deadline of the action under way (SecItemActionDeadline), shared by its calls. Main thread.
std::optional<Clock::time_point> actionDeadline;
int actionDepth = 0;

const SecretSchema* itemSchema() {
  static const SecretSchema schema = {"org.vindara.Keychain.GenericPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"owner", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"access-control", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"enrollment", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

using Attributes = glib::GHashTablePtr;
using SecretValuePtr = glib::GUnique<SecretValue, secret_value_unref>;

Attributes newAttributes() { return Attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }
void put(GHashTable* table, const char* key, const std::string& value) {
  g_hash_table_insert(table, g_strdup(key), g_strdup(value.c_str()));
}
std::string get(GHashTable* table, const char* key) {
  auto* value = static_cast<const char*>(g_hash_table_lookup(table, key));
  return value ? value : "";
}

// What a query asks for, read by key.
template <typename T>
const T* find(const KeychainQuery& query, const char* key) {
  for (const auto& [k, v] : query) {
    if (k == key) return std::get_if<T>(&v);
  }
  return nullptr;
}

// The class and account every query names: none when the query is not one this keychain serves.
std::optional<std::string> account(const KeychainQuery& query) {
  auto* itemClass = find<std::string>(query, kSecClass);
  auto* name = find<std::string>(query, kSecAttrAccount);
  if (!itemClass || *itemClass != kSecClassGenericPassword || !name) return std::nullopt;
  return *name;
}

// A failed Secret Service call as a status, logged with its reason (which never holds item data).
OSStatus statusFor(const GError* error, bool reachingService) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return errSecServiceNotAvailable;
  Log("Keychain: the Secret Service failed: %s", error->message);
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return errSecInteractionNotAllowed;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) return errSecItemNotFound;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return errSecServiceNotAvailable;
  if (reachingService || error->domain == G_DBUS_ERROR) return errSecNotAvailable;
  return errSecInternalComponent;
}

// One piece of work for the Secret Service: runs on a global queue with a cancellable that the
// main thread cancels at the deadline.
struct Job {
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  std::atomic<bool> done{false};
  OSStatus status = errSecServiceNotAvailable;
  // What the work found or read.
  GRef<SecretItem> item;
  std::string accessControl;
  std::string enrollment;
  Data data;
};

// Runs `work` off the main thread and serves the main context until it ends or the deadline
// passes (the action's, when one is under way); a late job is cancelled and answers
// errSecServiceNotAvailable, and a job whose action is already late does not start.
OSStatus run(const std::shared_ptr<Job>& job, std::function<OSStatus(Job&)> work) {
  auto deadline = actionDeadline.value_or(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                             std::chrono::duration<double>(kServiceDeadlineSeconds)));
  if (Clock::now() >= deadline) return errSecServiceNotAvailable;
  DispatchQueue::global().async([job, work = std::move(work)] {
    job->status = work(*job);
    job->done = true;
    DispatchQueue::main().async([] {});  // wakes the waiting main context
  });
  while (!job->done) {
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) {
      g_cancellable_cancel(job->cancellable.get());
      Log("Keychain: the Secret Service did not answer within %.0f seconds", kServiceDeadlineSeconds);
      return errSecServiceNotAvailable;
    }
    foundation::RunLoop::runOnceBeforeDate(left);
  }
  return job->status;
}

// The Secret Service, or a status why it cannot be reached.
GRef<SecretService> service(Job& job, OSStatus* status) {
  GErrorPtr error;
  auto svc = GRef<SecretService>::adopt(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, job.cancellable.get(), error.out()));
  if (!svc) *status = statusFor(error.get(), true);
  return svc;
}

// The application's items of an account, and the service they were found in (for a store that
// follows). errSecItemNotFound for none, errSecInteractionNotAllowed when one is locked (reading it
// would need an unlock prompt), or the status why the service cannot be reached.
OSStatus search(Job& job, const std::string& name, std::vector<GRef<SecretItem>>* items,
                GRef<SecretService>* serviceOut = nullptr) {
  OSStatus status = errSecSuccess;
  auto svc = service(job, &status);
  if (!svc) return status;
  if (serviceOut) *serviceOut = svc;
  auto attributes = newAttributes();
  put(attributes.get(), "owner", keychainApplicationIdentity());
  put(attributes.get(), "account", name);
  GErrorPtr error;
  glib::GListPtr found(secret_service_search_sync(svc.get(), itemSchema(), attributes.get(), SECRET_SEARCH_ALL,
                                                  job.cancellable.get(), error.out()));
  if (error) return statusFor(error.get(), false);
  bool locked = false;
  // The items are taken over one by one; the list itself goes with `found`.
  for (GList* l = found.get(); l; l = l->next) {
    auto item = GRef<SecretItem>::adopt(SECRET_ITEM(l->data));
    if (secret_item_get_locked(item.get())) locked = true;
    items->push_back(std::move(item));
  }
  if (locked) return errSecInteractionNotAllowed;
  return items->empty() ? errSecItemNotFound : errSecSuccess;
}

// Runs the authentication prompt for an item's access control and waits for its answer while
// serving the main context.
OSStatus authenticate(uint32_t flags, const std::string& prompt) {
  auto context = auth::LAContext::create();
  long policy = auth::LAPolicyDeviceOwnerAuthentication;
  if (flags & kSecAccessControlBiometryCurrentSet) {
    policy = auth::LAPolicyDeviceOwnerAuthenticationWithBiometrics;
    context->setLocalizedFallbackTitle("");
  }
  struct Answer {
    std::atomic<bool> done{false};
    bool success = false;
    long code = 0;
  };
  auto answer = std::make_shared<Answer>();
  context->evaluatePolicy(policy, prompt, [answer](bool success, const std::optional<foundation::Error>& error) {
    answer->success = success;
    answer->code = error ? error->code : 0;
    answer->done = true;
    DispatchQueue::main().async([] {});
  });
  while (!answer->done) foundation::RunLoop::runOnceBeforeDate(1.0);
  if (answer->success) return errSecSuccess;
  if (answer->code == auth::LAErrorUserCancel || answer->code == auth::LAErrorSystemCancel ||
      answer->code == auth::LAErrorUserFallback)
    return errSecUserCanceled;
  return errSecAuthFailed;
}

// The identity of the enrolled set now; none when nothing is enrolled or the sensor's state
// cannot be read.
std::optional<std::string> currentEnrolledSet() {
  auto state = auth::readSensorState();
  if (!state || state->enrolledSet.empty()) return std::nullopt;
  return state->enrolledSet;
}

// What SecItemAdd stores.
struct NewItem {
  std::string name;
  uint32_t flags;
  std::string enrollment;
  Data data;
};

// The default collection, unlocked, to store an item in.
OSStatus defaultCollection(Job& job, SecretService* svc, GRef<SecretCollection>* collection) {
  GErrorPtr error;
  *collection = GRef<SecretCollection>::adopt(secret_collection_for_alias_sync(
      svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, job.cancellable.get(), error.out()));
  if (error) return statusFor(error.get(), false);
  if (!*collection) return errSecNoDefaultKeychain;
  if (secret_collection_get_locked(collection->get())) return errSecInteractionNotAllowed;
  return errSecSuccess;
}

// Creates the item in `collection`, labelled and with the attributes a search finds it by.
OSStatus createItem(Job& job, SecretCollection* collection, const NewItem& item) {
  auto attributes = newAttributes();
  put(attributes.get(), "owner", keychainApplicationIdentity());
  put(attributes.get(), "account", item.name);
  put(attributes.get(), "access-control", std::to_string(item.flags));
  put(attributes.get(), "enrollment", item.enrollment);
  SecretValuePtr secret(secret_value_new(reinterpret_cast<const char*>(item.data.data()),
                                         static_cast<gssize>(item.data.size()), "application/octet-stream"));
  std::string label = "Vindara keychain item of " + keychainApplicationIdentity();
  GErrorPtr error;
  auto created = GRef<SecretItem>::adopt(secret_item_create_sync(collection, itemSchema(), attributes.get(),
                                                                 label.c_str(), secret.get(), SECRET_ITEM_CREATE_NONE,
                                                                 job.cancellable.get(), error.out()));
  if (error) return statusFor(error.get(), false);
  return created ? errSecSuccess : errSecInternalComponent;
}

// Stores a new item in the default collection; errSecDuplicateItem when the account has one.
// Worker thread.
OSStatus storeItem(Job& job, const NewItem& item) {
  GRef<SecretService> svc;
  std::vector<GRef<SecretItem>> existing;
  OSStatus status = search(job, item.name, &existing, &svc);
  if (status == errSecSuccess) return errSecDuplicateItem;
  if (status != errSecItemNotFound) return status;
  GRef<SecretCollection> collection;
  status = defaultCollection(job, svc.get(), &collection);
  if (status != errSecSuccess) return status;
  return createItem(job, collection.get(), item);
}

// Finds the application's item of an account and what it was stored with. Worker thread.
OSStatus findItem(Job& job, const std::string& name) {
  std::vector<GRef<SecretItem>> items;
  OSStatus status = search(job, name, &items);
  if (status != errSecSuccess) return status;
  job.item = items.front();
  Attributes attributes(secret_item_get_attributes(job.item.get()));
  job.accessControl = get(attributes.get(), "access-control");
  job.enrollment = get(attributes.get(), "enrollment");
  return errSecSuccess;
}

// The access control an item was stored with; anything but the enrolled set asks for presence.
uint32_t accessControlFlags(const std::string& stored) {
  uint32_t flags = static_cast<uint32_t>(std::strtoul(stored.c_str(), nullptr, 10));
  return flags == kSecAccessControlBiometryCurrentSet ? flags : kSecAccessControlUserPresence;
}

// An item bound to an enrolled set is released only while that very set is enrolled: one that has
// changed (or an item that names no set) is never released again.
bool boundSetIsGone(uint32_t flags, const std::string& enrollment) {
  if (flags != kSecAccessControlBiometryCurrentSet) return false;
  auto set = currentEnrolledSet();
  return enrollment.empty() || !set || *set != enrollment;
}

// Whether the item that `found` found may be released: the person answers its prompt, and a bound
// set is checked before the prompt and again once it is answered, as the sensor is then.
OSStatus authorizeRelease(const Job& found, const std::string& prompt) {
  uint32_t flags = accessControlFlags(found.accessControl);
  if (boundSetIsGone(flags, found.enrollment)) return errSecItemNotFound;
  OSStatus status = authenticate(flags, prompt);
  if (boundSetIsGone(flags, found.enrollment)) return errSecItemNotFound;
  return status;
}

// Reads the secret of `job.item` into `job.data`. Worker thread.
OSStatus readSecret(Job& job) {
  GErrorPtr error;
  if (!secret_item_load_secret_sync(job.item.get(), job.cancellable.get(), error.out())) {
    return error ? statusFor(error.get(), false) : errSecInternalComponent;
  }
  SecretValuePtr secret(secret_item_get_secret(job.item.get()));
  if (!secret) return errSecInteractionNotAllowed;
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret.get(), &length);
  job.data.assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + length);
  return errSecSuccess;
}

}  // namespace

std::string keychainApplicationIdentity() {
  auto& bundle = foundation::Bundle::mainBundle();
  if (auto id = bundle.stringForInfoDictionaryKey("CFBundleIdentifier"); id && !id->empty()) return "id:" + *id;
  std::error_code ec;
  auto real = std::filesystem::canonical(bundle.bundlePath(), ec);
  if (ec) real = std::filesystem::absolute(bundle.bundlePath(), ec);
  return "path:" + real.string();
}

SecItemActionDeadline::SecItemActionDeadline() {
  VDR_ASSERT_MAIN_THREAD();
  if (actionDepth++ == 0)
    actionDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(kServiceDeadlineSeconds));
}

SecItemActionDeadline::~SecItemActionDeadline() {
  if (--actionDepth == 0) actionDeadline.reset();
}

SecAccessControlRef SecAccessControlCreateWithFlags(std::nullptr_t, const std::string& protection, uint32_t flags,
                                                    std::optional<foundation::Error>* error) {
  bool known = protection == kSecAttrAccessibleWhenUnlockedThisDeviceOnly &&
               (flags == kSecAccessControlUserPresence || flags == kSecAccessControlBiometryCurrentSet);
  if (!known) {
    if (error) *error = foundation::Error{"NSOSStatusErrorDomain", errSecParam, "Unsupported access control"};
    return nullptr;
  }
  return std::make_shared<const AccessControl>(AccessControl{protection, flags});
}

OSStatus SecItemAdd(const KeychainQuery& query, std::nullptr_t) {
  VDR_ASSERT_MAIN_THREAD();
  auto name = account(query);
  auto* access = find<SecAccessControlRef>(query, kSecAttrAccessControl);
  auto* value = find<Data>(query, kSecValueData);
  if (!name || !access || !*access || !value) return errSecParam;
  uint32_t flags = (*access)->flags;
  // An item bound to the enrolled set keeps the set's identity of the moment of storing; with no
  // set to bind to (none enrolled, or the sensor's state unreadable) it could never be read.
  std::string enrollment;
  if (flags & kSecAccessControlBiometryCurrentSet) {
    auto set = currentEnrolledSet();
    if (!set) return errSecAuthFailed;
    enrollment = *set;
  }
  auto job = std::make_shared<Job>();
  return run(job, [item = NewItem{*name, flags, enrollment, *value}](Job& job) { return storeItem(job, item); });
}

OSStatus SecItemCopyMatching(const KeychainQuery& query, std::optional<KeychainValue>* result) {
  VDR_ASSERT_MAIN_THREAD();
  if (result) result->reset();
  auto name = account(query);
  auto* returnData = find<bool>(query, kSecReturnData);
  if (!name || !returnData || !*returnData) return errSecParam;
  auto* promptText = find<std::string>(query, kSecUseOperationPrompt);
  std::string prompt = promptText ? *promptText : "";

  // The item and its access control first: no prompt for an item that is not there.
  auto found = std::make_shared<Job>();
  OSStatus status = run(found, [name = *name](Job& job) { return findItem(job, name); });
  if (status != errSecSuccess) return status;
  status = authorizeRelease(*found, prompt);
  if (status != errSecSuccess) return status;

  auto read = std::make_shared<Job>();
  read->item = found->item;
  status = run(read, readSecret);
  if (status != errSecSuccess) return status;
  if (result) *result = std::move(read->data);
  return errSecSuccess;
}

OSStatus SecItemDelete(const KeychainQuery& query) {
  VDR_ASSERT_MAIN_THREAD();
  auto name = account(query);
  if (!name) return errSecParam;
  auto job = std::make_shared<Job>();
  return run(job, [name = *name](Job& job) {
    std::vector<GRef<SecretItem>> items;
    OSStatus status = search(job, name, &items);
    if (status != errSecSuccess) return status;
    for (auto& item : items) {
      GErrorPtr error;
      if (!secret_item_delete_sync(item.get(), job.cancellable.get(), error.out())) {
        return error ? statusFor(error.get(), false) : errSecInternalComponent;
      }
    }
    return errSecSuccess;
  });
}

std::optional<std::string> SecCopyErrorMessageString(OSStatus status, std::nullptr_t) {
  switch (status) {
    case errSecSuccess:
      return "No error.";
    case errSecParam:
      return "One or more parameters passed to a function were not valid.";
    case errSecUserCanceled:
      return "User canceled the operation.";
    case errSecInternalComponent:
      return "The keychain's Secret Service reported an error (the program's log names it).";
    case errSecNotAvailable:
      return "No keychain is available: no Secret Service answers on the session bus.";
    case errSecAuthFailed:
      return "The user name or passphrase you entered is not correct.";
    case errSecDuplicateItem:
      return "The specified item already exists in the keychain.";
    case errSecItemNotFound:
      return "The specified item could not be found in the keychain.";
    case errSecNoDefaultKeychain:
      return "A default keychain could not be found: the Secret Service has no default collection.";
    case errSecInteractionNotAllowed:
      return "The keychain is locked: its Secret Service collection would need an unlock prompt.";
    case errSecServiceNotAvailable:
      return "The keychain's Secret Service did not answer within 5 seconds.";
    default:
      return std::nullopt;
  }
}

}  // namespace platform::security
