#include "platform/foundation/HTTPCookieStorage.h"

namespace platform::foundation {

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage() {
  static HTTPCookieStorage storage;
  return storage;
}

}  // namespace platform::foundation
