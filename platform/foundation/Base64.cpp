/*
 * Converts between bytes and Base64 text with GLib, adding a strict check before decoding.
 */
#include "platform/foundation/Base64.h"

#include <glib.h>

#include "platform/glib/GRef.h"

namespace platform::foundation {

std::string base64Encode(const std::vector<uint8_t>& bytes) {
  return glib::takeString(g_base64_encode(bytes.data(), bytes.size()));
}

void appendBase64(std::string& out, const uint8_t* data, size_t size) {
  size_t start = out.size();
  // Room for the most that the two GLib steps may write, cut back below to what they wrote: 4
  // bytes get 12 characters of room and use 8.
  out.resize(start + (size / 3 + 1) * 4 + 4);
  gint state = 0;
  gint save = 0;
  gsize written = g_base64_encode_step(data, size, FALSE, out.data() + start, &state, &save);
  written += g_base64_encode_close(FALSE, out.data() + start + written, &state, &save);
  out.resize(start + written);
}

std::optional<std::vector<uint8_t>> base64Decode(const std::string& text) {
  // g_base64_decode accepts anything; check the alphabet and length first.
  size_t significant = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '=') {
      ++padding;
    } else if (padding == 0 && (g_ascii_isalnum(c) || c == '+' || c == '/')) {
      ++significant;
    } else {
      return std::nullopt;
    }
  }
  // Padding counts towards the groups of four: "Zg==" passes, "Zg=" does not. A letter after a "="
  // was already refused above, and empty text passes as no bytes.
  if (padding > 2 || (significant + padding) % 4 != 0) return std::nullopt;
  gsize length = 0;
  glib::GUnique<guchar, g_free> data(g_base64_decode(text.c_str(), &length));
  return std::vector<uint8_t>(data.get(), data.get() + length);
}

}  // namespace platform::foundation
