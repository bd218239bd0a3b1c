// Platform use: conversions between HTTPCookie and libsoup's SoupCookie.
#pragma once

#include <libsoup/soup.h>

#include <vector>

#include "platform/foundation/HTTPCookie.h"
#include "platform/glib/GRef.h"

namespace platform::foundation::soup {

using SoupCookiePtr = glib::GUnique<SoupCookie, soup_cookie_free>;

HTTPCookie cookieFromSoup(SoupCookie* cookie);
SoupCookiePtr cookieToSoup(const HTTPCookie& cookie);
// Takes a list of cookies that the caller owns (libsoup's cookie lists) and frees it.
std::vector<HTTPCookie> takeCookieList(GSList* list);
std::vector<HTTPCookie> takeCookieList(GList* list);

}  // namespace platform::foundation::soup
