// The shared HTTP cookie store of the URL loading system: one cookie jar for the process,
// persisted in the application's data folder (cookies with an expiry outlive the program,
// session cookies do not).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/HTTPCookie.h"
#include "platform/foundation/URL.h"

struct _SoupCookieJar;

namespace platform::foundation {

enum class HTTPCookieAcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };

class HTTPCookieStorage {
 public:
  static HTTPCookieStorage& sharedHTTPCookieStorage();
  ~HTTPCookieStorage();

  HTTPCookieAcceptPolicy cookieAcceptPolicy() const { return policy_; }
  void setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy);

  // Every cookie, in the store's order.
  std::vector<HTTPCookie> cookies();
  // The cookies the store would send to `url` (domain, path and secure matching), in its order.
  std::vector<HTTPCookie> cookiesForURL(const URL& url);
  // Stores the cookie, replacing one of the same name, domain and path (unless the policy is Never).
  void setCookie(const HTTPCookie& cookie);
  void deleteCookie(const HTTPCookie& cookie);

  // The file the store lives in: $XDG_DATA_HOME/vindara/<app>/cookies.txt unless set before use.
  void setStorePath(const std::string& path);

  // Platform use: the jar that the URL loading system's sessions share.
  _SoupCookieJar* soupCookieJar();

 private:
  HTTPCookieStorage() = default;
  HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain;
  std::string path_;
  _SoupCookieJar* jar_ = nullptr;
};

}  // namespace platform::foundation
