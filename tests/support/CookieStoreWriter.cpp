// Writes the cookie store over and over, for the test that kills it mid-write: each round
// replaces every cookie with one of a new value, writes the store out and then reports the
// round on standard output with one byte.
//
//   cookie_store_writer FILE COOKIES
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/HTTPCookieStorage.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::foundation::markMainThread();
  auto& store = platform::foundation::HTTPCookieStorage::sharedHTTPCookieStorage();
  store.setStorePath(argv[1]);
  store.setCookieAcceptPolicy(platform::foundation::HTTPCookieAcceptPolicy::Always);
  int count = std::atoi(argv[2]);
  auto expires = std::chrono::system_clock::now() + std::chrono::hours(24 * 365);
  for (int round = 0;; ++round) {
    for (int i = 0; i < count; ++i) {
      platform::foundation::HTTPCookie cookie;
      cookie.name = "c" + std::to_string(i);
      cookie.value = "round" + std::to_string(round);
      cookie.domain = "example.org";
      cookie.path = "/";
      cookie.expiresDate = expires;
      store.setCookie(cookie);
    }
    if (!store.synchronize()) return 1;
    if (write(STDOUT_FILENO, "r", 1) != 1) return 0;
  }
}
