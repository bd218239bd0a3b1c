/*
 * Converts cookies between HTTPCookie and libsoup's type, one at a time or as a whole owned list.
 * Both list overloads share one template that differs only in the list type and its free function.
 */
#include "platform/foundation/SoupCookies.h"

#include "platform/foundation/GDateTimes.h"
#include "platform/glib/GRef.h"

namespace platform::foundation::soup {

HTTPCookie cookieFromSoup(SoupCookie* c) {
  HTTPCookie cookie;
  // Null strings from libsoup become empty ones, since a std::string cannot be built from null; a
  // missing path becomes "/".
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

SoupCookiePtr cookieToSoup(const HTTPCookie& cookie) {
  // A maximum age of -1 makes a session cookie, which it stays unless an expiry date is set below.
  SoupCookiePtr c(
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
  if (cookie.expiresDate) soup_cookie_set_expires(c.get(), toGDateTime(*cookie.expiresDate, false).get());
  soup_cookie_set_secure(c.get(), cookie.secure);
  soup_cookie_set_http_only(c.get(), cookie.httpOnly);
  return c;
}

namespace {

// Takes a list of cookies the caller owns (GSList or GList: the same links, one type each).
template <typename List, void (*freeList)(List*)>
std::vector<HTTPCookie> takeCookies(List* list) {
  // Frees the list's links only, and only after the loop has followed them; each cookie is freed
  // by its own pointer inside the loop. A null list gives an empty result.
  glib::GUnique<List, freeList> owned(list);
  std::vector<HTTPCookie> out;
  for (List* l = list; l; l = l->next) {
    SoupCookiePtr cookie(static_cast<SoupCookie*>(l->data));
    out.push_back(cookieFromSoup(cookie.get()));
  }
  return out;
}

}  // namespace

std::vector<HTTPCookie> takeCookieList(GSList* list) { return takeCookies<GSList, g_slist_free>(list); }

std::vector<HTTPCookie> takeCookieList(GList* list) { return takeCookies<GList, g_list_free>(list); }

}  // namespace platform::foundation::soup
