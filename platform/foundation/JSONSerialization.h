// The platform's JSON reader and writer. Reading goes through the bounded reader of
// platform/jsonreader: numbers out of range and nesting past the bound are read errors like any other.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/jsonreader/JSONReader.h"

namespace platform::foundation {

using JSONReadError = jsonreader::ReadError;

class JSONSerialization {
 public:
  // The deepest nesting of arrays and objects that the reader takes.
  static constexpr int kMaximumDepth = jsonreader::kMaximumDepth;

  // Reads JSON text; throws JSONReadError with a one-line reason.
  static nlohmann::json JSONObjectWithData(std::string_view text);
  // Reads JSON text; none on any read error.
  static std::optional<nlohmann::json> readJSON(std::string_view text) noexcept;

  // Writes a value as JSON text (two-space indents when pretty-printed). None when the value
  // cannot be written (text that is not UTF-8) or when the text would be longer than `maximumBytes`;
  // writing stops as soon as it is.
  static std::optional<std::string> dataWithJSONObject(const nlohmann::json& value, bool prettyPrinted,
                                                       size_t maximumBytes);
  // Whether the writer takes `text` as it is: well-formed UTF-8 (no overlong forms, surrogates or
  // code points past U+10FFFF; NUL is a character like any other). Reads the text without a copy.
  static bool isWritableText(std::string_view text) noexcept;
};

// A text for an error line: quoted, with control characters, quotes and backslashes escaped, so
// that a key holding a line break cannot split the line.
std::string quotedForMessage(const std::string& text);

// The code point of the well-formed UTF-8 sequence at `p` (at most `left` bytes) and its length;
// length 0 for a sequence that is not well-formed (overlong, a surrogate, beyond U+10FFFF, cut).
std::pair<unsigned, size_t> decodeUTF8(const unsigned char* p, size_t left);

}  // namespace platform::foundation
