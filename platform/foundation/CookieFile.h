// Platform use: the cookie store's file, one cookie per line in the tab-separated cookies.txt
// form (domain, subdomains flag, path, secure, expiry in Unix seconds, name, value, SameSite;
// "#HttpOnly_" before the domain of an HTTP-only cookie).
#pragma once

#include <libsoup/soup.h>

#include <ctime>
#include <string>
#include <vector>

namespace platform::foundation::soup {

// The file's text for the cookies of `cookies` that have an expiry. A cookie whose fields could
// not stand in a line of their own (a control character, or a domain that is not a host name)
// is left out.
std::string cookieFileText(GSList* cookies);

// The cookies of a file's text that have not expired at `now` (new cookies the caller owns).
// Lines that do not make a cookie are skipped.
std::vector<SoupCookie*> cookiesFromFileText(const std::string& text, std::time_t now);

}  // namespace platform::foundation::soup
