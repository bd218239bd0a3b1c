/*
 * Makes a cookie from loose properties and holds the domain check that the cookie file code
 * shares. Name, value and path are tested first; then the domain, given or taken from the origin's
 * host, is lower-cased and validated the same way. Bad input yields no cookie, though an empty
 * path becomes "/".
 */
#include "platform/foundation/HTTPCookie.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"

namespace platform::foundation {
namespace {

bool headerSafe(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f || c == ';'; });
}

}  // namespace

bool isValidCookieDomain(const std::string& domain) {
  // Tested first, as the colons of an IPv6 address would fail the label loop.
  if (g_hostname_is_ip_address(domain.c_str())) return true;
  std::string_view name = domain;
  if (!name.empty() && name[0] == '.') name.remove_prefix(1);
  if (name.empty() || name.size() > 253) return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      // Refuses an empty label, as in "a..b"; the final check does the same for a trailing dot.
      if (label == 0) return false;
      label = 0;
    } else if (g_ascii_isalnum(c) || c == '-' || c == '_') {
      if (++label > 63) return false;
    } else {
      return false;
    }
  }
  return label > 0;
}

std::optional<HTTPCookie> HTTPCookie::cookieWithProperties(const HTTPCookieProperties& p) {
  if (!p.name || !p.value || !p.path) return std::nullopt;
  if (p.name->empty() || p.name->find('=') != std::string::npos || !headerSafe(*p.name) || !headerSafe(*p.value) ||
      !headerSafe(*p.path)) {
    return std::nullopt;
  }
  HTTPCookie cookie;
  cookie.name = *p.name;
  cookie.value = *p.value;
  cookie.path = p.path->empty() ? "/" : *p.path;
  cookie.expiresDate = p.expires;
  cookie.secure = p.secure;
  if (p.domain && !p.domain->empty()) {
    cookie.domain = *p.domain;
  } else if (p.originURL) {
    auto origin = URL::URLWithString(*p.originURL);
    if (!origin || origin->host().empty()) return std::nullopt;
    // No dot is added, so the cookie covers this host alone.
    cookie.domain = origin->host();
  } else {
    return std::nullopt;
  }
  cookie.domain = asciiLowercase(cookie.domain);
  if (!isValidCookieDomain(cookie.domain)) return std::nullopt;
  return cookie;
}

}  // namespace platform::foundation
