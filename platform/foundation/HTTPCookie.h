// An HTTP cookie.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Date.h"

namespace platform::foundation {

// The properties a cookie is made from (absent ones are not set).
struct HTTPCookieProperties {
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> originURL;  // the domain comes from its host when no domain is given
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<Date> expires;  // none: a session cookie
  bool secure = false;
};

struct HTTPCookie {
  std::string name;
  std::string value;
  std::string domain;  // a leading "." matches subdomains; without one only that host
  std::string path;
  std::optional<Date> expiresDate;
  bool secure = false;
  bool httpOnly = false;

  bool isSessionOnly() const { return !expiresDate; }

  // None when the properties do not make a cookie: a name, a value and a path are needed, and a
  // domain or an origin address whose host is a host name or an IP address. Names and values that
  // would break a cookie header (";", controls; "=" in a name; an empty name) are refused too.
  static std::optional<HTTPCookie> cookieWithProperties(const HTTPCookieProperties& properties);
};

// A host name (labels of letters, digits, "-" and "_", at most 63 characters each and 253 in
// all), optionally with a leading "." for a domain that covers its subdomains, or an IP address.
bool isValidCookieDomain(const std::string& domain);

}  // namespace platform::foundation
