/*
 * Converts between libsoup's cookies and the lines of the store's file. Both directions apply the
 * same domain check. The writer also drops a cookie whose path, name or value holds a control
 * character, since a tab would shift the columns after it and a newline would start a line that
 * the reader takes for another cookie.
 */
#include "platform/foundation/CookieFile.h"

#include <cstdlib>
#include <string_view>

#include "platform/foundation/HTTPCookie.h"
#include "platform/glib/GRef.h"

namespace platform::foundation::soup {
namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Null passes, because the writer puts "/" or an empty field in its place. The cast keeps UTF-8
// bytes from turning negative and counting as controls.
bool fitsInAField(const char* text) {
  for (const char* p = text ? text : ""; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

const char* sameSiteName(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_NONE:
      return "None";
    case SOUP_SAME_SITE_POLICY_STRICT:
      return "Strict";
    case SOUP_SAME_SITE_POLICY_LAX:
      break;
  }
  return "Lax";
}

SoupSameSitePolicy sameSiteFromName(std::string_view name) {
  if (name == "None") return SOUP_SAME_SITE_POLICY_NONE;
  if (name == "Strict") return SOUP_SAME_SITE_POLICY_STRICT;
  return SOUP_SAME_SITE_POLICY_LAX;
}

// Empty parts are kept, so "a\t\tb" gives "a", "" and "b" and a cookie with an empty value keeps
// its column numbers. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::string cookieFileText(GSList* cookies) {
  std::string text;
  for (GSList* l = cookies; l; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    GDateTime* expires = soup_cookie_get_expires(c);
    if (!expires) continue;
    const char* domain = soup_cookie_get_domain(c);
    const char* path = soup_cookie_get_path(c);
    const char* name = soup_cookie_get_name(c);
    const char* value = soup_cookie_get_value(c);
    if (!domain || !isValidCookieDomain(domain) || !fitsInAField(path) || !fitsInAField(name) || !fitsInAField(value)) {
      continue;
    }
    if (soup_cookie_get_http_only(c)) text += kHttpOnlyPrefix;
    text += domain;
    text += domain[0] == '.' ? "\tTRUE\t" : "\tFALSE\t";
    text += path ? path : "/";
    text += soup_cookie_get_secure(c) ? "\tTRUE\t" : "\tFALSE\t";
    text += std::to_string(g_date_time_to_unix(expires));
    text += '\t';
    text += name ? name : "";
    text += '\t';
    text += value ? value : "";
    text += '\t';
    text += sameSiteName(soup_cookie_get_same_site_policy(c));
    text += '\n';
  }
  return text;
}

std::vector<SoupCookie*> cookiesFromFileText(const std::string& text, std::time_t now) {
  std::vector<SoupCookie*> cookies;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Tested before the comment check below, as this prefix also starts with "#".
    bool httpOnly = line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix;
    if (httpOnly) line.remove_prefix(kHttpOnlyPrefix.size());
    if (line.empty() || line[0] == '#') continue;
    auto fields = split(line, '\t');
    if (fields.size() < 7) continue;
    std::string domain(fields[0]), path(fields[2]), expiresText(fields[4]), name(fields[5]), value(fields[6]);
    if (!isValidCookieDomain(domain)) continue;
    char* end = nullptr;
    long long expires = std::strtoll(expiresText.c_str(), &end, 10);
    // The whole field must be a number: an empty one or "12x" is refused. An expiry equal to `now`
    // has already passed.
    if (end == expiresText.c_str() || *end != '\0' || expires <= now) continue;
    glib::GDateTimePtr date(g_date_time_new_from_unix_utc(expires));
    // Null when the number lies outside the years a GDateTime can hold.
    if (!date) continue;
    SoupCookie* c = soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), -1);
    soup_cookie_set_expires(c, date.get());
    // Anything but an exact "FALSE" makes the cookie secure, so an odd flag narrows its use.
    soup_cookie_set_secure(c, fields[3] != "FALSE");
    soup_cookie_set_http_only(c, httpOnly);
    // The eighth field is optional; a line of seven gets Lax.
    soup_cookie_set_same_site_policy(c, fields.size() >= 8 ? sameSiteFromName(fields[7]) : SOUP_SAME_SITE_POLICY_LAX);
    cookies.push_back(c);
  }
  return cookies;
}

}  // namespace platform::foundation::soup
