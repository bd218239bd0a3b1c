/*
 * Turns JSON text into nlohmann values and back, with a size limit on what is written, and checks
 * or decodes UTF-8 along the way. Writing streams the value into a BoundedBuffer over a local
 * string, whose overflow flag is read afterwards to tell a full text from a cut one. The text
 * check steps through a string using decodeUTF8 for its non-ASCII parts.
 */
#include "platform/foundation/JSONSerialization.h"

#include <iomanip>
#include <ostream>
#include <streambuf>

namespace platform::foundation {
namespace {

// A stream buffer that keeps at most `cap` bytes and then refuses everything.
class BoundedBuffer : public std::streambuf {
 public:
  BoundedBuffer(std::string& out, size_t cap) : out_(out), cap_(cap) {}
  bool overflowed() const { return overflowed_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A piece that does not fit is dropped whole, and the flag then refuses later, smaller ones
    // too, so the kept text never has a gap. The subtraction cannot wrap, as out_ starts empty and
    // grows only past this check: with a cap of 10 and 8 bytes held, 3 more are refused.
    if (overflowed_ || static_cast<size_t>(n) > cap_ - out_.size()) {
      overflowed_ = true;
      return 0;
    }
    out_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::string& out_;
  size_t cap_;
  bool overflowed_ = false;
};

}  // namespace

nlohmann::json JSONSerialization::JSONObjectWithData(std::string_view text) { return jsonreader::readJSON(text); }

std::optional<nlohmann::json> JSONSerialization::readJSON(std::string_view text) noexcept {
  try {
    return JSONObjectWithData(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> JSONSerialization::dataWithJSONObject(const nlohmann::json& value, bool prettyPrinted,
                                                                 size_t maximumBytes) {
  std::string out;
  BoundedBuffer buffer(out, maximumBytes);
  std::ostream stream(&buffer);
  try {
    // The nlohmann stream operator takes the stream's width as its indent.
    if (prettyPrinted) stream << std::setw(2);
    // Invalid UTF-8 throws here, while a refused write only sets the stream's error state, hence
    // the separate overflow check.
    stream << value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (buffer.overflowed()) return std::nullopt;
  return out;
}

bool JSONSerialization::isWritableText(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    // ASCII must be handled here, since decodeUTF8 gives length 0 for it.
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t length = decodeUTF8(p + i, n - i).second;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Needs `left` to be at least 1, as the first byte is read unchecked. E2 82 AC gives 2, then 0x82,
// then 0x20AC, with length 3.
std::pair<unsigned, size_t> decodeUTF8(const unsigned char* p, size_t left) {
  unsigned c = p[0];
  size_t length;
  unsigned codePoint;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    codePoint = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    codePoint = c & 0x0F;
    // The narrowed second byte shuts out overlong forms (E0, F0), surrogates (ED) and values past
    // U+10FFFF (F4).
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    codePoint = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  if (left < length) return {0, 0};
  for (size_t k = 1; k < length; ++k) {
    unsigned b = p[k];
    if (b < low || b > high) return {0, 0};
    // Only the second byte has special limits; later ones take the full 80 to BF.
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (b & 0x3F);
  }
  return {codePoint, length};
}

std::string quotedForMessage(const std::string& text) {
  // Invalid UTF-8 is replaced instead of throwing, so an error message can quote broken input.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::foundation
