// The web view's own cookie store (its website data store's cookies).
#pragma once

#include <functional>
#include <vector>

#include "platform/foundation/HTTPCookie.h"

struct _WebKitCookieManager;

namespace platform::webkit {

class HTTPCookieStore {
 public:
  explicit HTTPCookieStore(_WebKitCookieManager* manager) : manager_(manager) {}

  // Sets the cookie asynchronously; `completion` (may be empty) runs once it is in place.
  void setCookie(const foundation::HTTPCookie& cookie, std::function<void()> completion);
  void getAllCookies(std::function<void(std::vector<foundation::HTTPCookie>)> completion);

 private:
  _WebKitCookieManager* manager_;
};

}  // namespace platform::webkit
