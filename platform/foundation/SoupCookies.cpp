#include "platform/foundation/SoupCookies.h"

#include "platform/foundation/GDateTimes.h"

namespace platform::foundation::soup {

HTTPCookie cookieFromSoup(SoupCookie* c) {
  HTTPCookie cookie;
  cookie.name = soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "";
  cookie.value = soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "";
  cookie.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
  cookie.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "/";
  if (GDateTime* expires = soup_cookie_get_expires(c)) {
    cookie.expiresDate = fromGDateTime(expires);
  }
  cookie.secure = soup_cookie_get_secure(c);
  cookie.httpOnly = soup_cookie_get_http_only(c);
  return cookie;
}

SoupCookie* cookieToSoup(const HTTPCookie& cookie) {
  SoupCookie* c =
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
  if (cookie.expiresDate) {
    GDateTime* expires = toGDateTime(*cookie.expiresDate, false);
    soup_cookie_set_expires(c, expires);
    g_date_time_unref(expires);
  }
  soup_cookie_set_secure(c, cookie.secure);
  soup_cookie_set_http_only(c, cookie.httpOnly);
  return c;
}

}  // namespace platform::foundation::soup
