#include "platform/foundation/JSONSerialization.h"

#include <iomanip>
#include <ostream>
#include <streambuf>

namespace platform::foundation {
namespace {

struct TooDeep {};

// A stream buffer that keeps at most `cap` bytes and then refuses everything.
class BoundedBuffer : public std::streambuf {
 public:
  BoundedBuffer(std::string& out, size_t cap) : out_(out), cap_(cap) {}
  bool overflowed() const { return overflowed_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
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

// The parser itself does not recurse; the depth check stops a value before it grows too deep
// for the recursive copy, comparison and writing of its users.
template <typename Json>
Json readBounded(std::string_view text) {
  auto bounded = [](int depth, typename Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= JSONSerialization::kMaximumDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text, bounded);
  } catch (const TooDeep&) {
    throw JSONReadError("arrays and objects nested deeper than " + std::to_string(JSONSerialization::kMaximumDepth) +
                        " levels");
  } catch (const nlohmann::json::exception& e) {
    throw JSONReadError(e.what());
  }
}

}  // namespace

nlohmann::json JSONSerialization::JSONObjectWithData(std::string_view text) {
  return readBounded<nlohmann::json>(text);
}

nlohmann::ordered_json JSONSerialization::orderedJSONObjectWithData(std::string_view text) {
  return readBounded<nlohmann::ordered_json>(text);
}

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
    if (prettyPrinted) stream << std::setw(2);
    stream << value;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (buffer.overflowed()) return std::nullopt;
  return out;
}

bool JSONSerialization::isWritableText(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The sequence's length and the range its second byte must lie in (Unicode's table of
    // well-formed sequences); every later byte is 0x80-0xBF.
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < length || p[1] < low || p[1] > high) return false;
    for (int i = 2; i < length; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += length;
  }
  return true;
}

std::string quotedForMessage(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace platform::foundation
