#include "platform/foundation/URL.h"

#include <glib.h>

#include "platform/glib/GRef.h"

namespace platform::foundation {
namespace {

glib::GUriPtr parse(const std::string& text) {
  if (text.empty()) return nullptr;
  // Addresses may not hold blanks or control characters; GUri is more lenient than that.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return nullptr;
  }
  return glib::GUriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

}  // namespace

std::optional<URL> URL::URLWithString(const std::string& text) {
  // The address keeps its text as written, as long as it parses.
  if (!parse(text)) return std::nullopt;
  return URL(text, text);
}

std::optional<URL> URL::URLWithStringRelativeToURL(const std::string& text, const URL& base) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  char* resolved = g_uri_resolve_relative(base.absolute_.c_str(), text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!resolved) return std::nullopt;
  return URL(glib::takeString(resolved), text);
}

URL URL::fileURLWithPath(const std::string& path) {
  std::string text = glib::takeString(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return URL(text, text);
}

std::string URL::scheme() const {
  auto uri = parse(absolute_);
  if (!uri || !g_uri_get_scheme(uri.get())) return {};
  return glib::takeString(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
}

std::string URL::host() const {
  auto uri = parse(absolute_);
  const char* h = uri ? g_uri_get_host(uri.get()) : nullptr;
  return h ? h : "";
}

std::string URL::path() const {
  auto uri = parse(absolute_);
  if (!uri) return {};
  return glib::takeString(g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr));
}

std::string URL::query() const {
  auto uri = parse(absolute_);
  const char* q = uri ? g_uri_get_query(uri.get()) : nullptr;
  return q ? q : "";
}

int URL::port() const {
  auto uri = parse(absolute_);
  return uri ? g_uri_get_port(uri.get()) : -1;
}

bool URL::isFileURL() const { return scheme() == "file"; }

std::string URL::fileSystemPath() const {
  return glib::takeString(g_filename_from_uri(absolute_.c_str(), nullptr, nullptr));
}

URL URL::URLByDeletingLastPathComponent() const {
  auto resolved = URLWithStringRelativeToURL(".", *this);
  return resolved ? URL(resolved->absolute_, resolved->absolute_) : *this;
}

std::string stringByAddingPercentEscapes(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool escape = c <= 0x20 || c >= 0x7f;
    switch (c) {
      case '"':
      case '%':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}':
        escape = true;
        break;
      default:
        break;
    }
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace platform::foundation
