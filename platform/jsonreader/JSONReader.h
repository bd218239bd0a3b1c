// The one reader of JSON text and JSON files. Nesting is bounded, so that every value read can be
// copied, compared and written without deep recursion; a number out of range and nesting past the
// bound are read errors like any other, each with a one-line reason. A leaf: it includes nothing of
// the project. Callers decide what a failure means (an error that names the file, a log line, an
// empty value).
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::jsonreader {

// The deepest nesting of arrays and objects that the reader takes.
inline constexpr int kMaximumDepth = 512;

// The text is not JSON, or nests deeper than kMaximumDepth. what() is a one-line reason.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file cannot be opened.
struct FileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads JSON text; throws ReadError.
nlohmann::json readJSON(std::string_view text);
// The same, keeping the order in which objects list their keys.
nlohmann::ordered_json readOrderedJSON(std::string_view text);

// Reads the JSON file at `path`; throws FileError when it cannot be opened, ReadError when its
// text is not JSON (a file that opens but cannot be read, such as a folder, reads as empty text).
nlohmann::json readJSONFile(const std::string& path);
nlohmann::ordered_json readOrderedJSONFile(const std::string& path);

}  // namespace platform::jsonreader
