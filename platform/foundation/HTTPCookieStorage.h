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

  // Every cookie, in the store's order (each domain's cookies oldest first).
  std::vector<HTTPCookie> cookies();
  // The cookies the store would send to `url` (domain, path and secure matching), in its order.
  std::vector<HTTPCookie> cookiesForURL(const URL& url);
  // Stores the cookie, replacing one of the same name, domain and path (unless the policy is Never).
  void setCookie(const HTTPCookie& cookie);
  void deleteCookie(const HTTPCookie& cookie);

  // The file the store lives in: $XDG_DATA_HOME/vindara/<app>/cookies.txt unless set before use.
  // The cookies of the earlier file are written out first.
  void setStorePath(const std::string& path);
  // Changes reach the file soon after they are made, off the main thread and whole (a crash
  // leaves the file as it was before or after a write). This writes them now and returns once
  // they are on disk; the program calls it when it ends.
  bool synchronize();

  // Platform use: the jar that the URL loading system's sessions share.
  _SoupCookieJar* soupCookieJar();

 private:
  struct Saver;
  struct Open;
  HTTPCookieStorage();

  HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain;
  std::string path_;
  std::unique_ptr<Open> open_;  // the jar read from path_, once used
};

}  // namespace platform::foundation
