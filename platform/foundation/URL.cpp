/*
 * Checks, resolves and takes apart addresses with GLib's GUri. A URL stores only text, so scheme,
 * host, path, query and port each parse the absolute address again, and give an empty string or -1
 * if that fails. Components are copied into a std::string before the parsed GUri that owns them is
 * freed.
 */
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
  // The encoded flag leaves percent escapes in the components as written, so path() decodes
  // exactly once: "%2541" becomes "%41", not "A".
  return glib::GUriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

}  // namespace

std::optional<URL> URL::URLWithString(const std::string& text) {
  // The address keeps its text as written, as long as it parses.
  if (!parse(text)) return std::nullopt;
  return URL(text, text);
}

std::optional<URL> URL::URLWithStringRelativeToURL(const std::string& text, const URL& base) {
  // Empty text passes here, unlike in parse(): an empty reference resolves to the base address.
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
  // GLib returns null for an escaped NUL (%00) or a malformed escape, and takeString turns that
  // into an empty path.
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

std::string percentEscaped(const std::string& text, const char* kept) {
  // GLib copies a NUL byte as it is: it is escaped here.
  std::string out;
  size_t start = 0;
  for (;;) {
    // Each pass escapes the run up to the next NUL, so "a", NUL, "b" becomes "a", "%00", "b".
    size_t nul = text.find('\0', start);
    size_t end = nul == std::string::npos ? text.size() : nul;
    out +=
        glib::takeString(g_uri_escape_bytes(reinterpret_cast<const guint8*>(text.data()) + start, end - start, kept));
    if (nul == std::string::npos) return out;
    out += "%00";
    start = nul + 1;
  }
}

std::string stringByAddingPercentEscapes(const std::string& text) {
  return percentEscaped(text, kURLReservedCharacters);
}

}  // namespace platform::foundation
