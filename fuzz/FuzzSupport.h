// Helpers shared by the fuzz targets: input splitting, a private scratch folder for the parsers
// that read files, and the checks that turn a wrong answer into a reported finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

inline std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input cut at each '\n' (the newline itself dropped).
std::vector<std::string> lines(std::string_view text);

// One page argument from one input line: a line that starts with '@' holds a JSON value (an
// argument that is not JSON text becomes null), any other line is a text argument as it stands.
nlohmann::json argument(const std::string& line);

// A private folder for this process, created on first use and removed when the process exits.
const std::string& scratchFolder();
// Replaces `path` with exactly `bytes`.
void writeFile(const std::string& path, std::string_view bytes);

// Reports a finding and aborts, so the fuzzer keeps the input that caused it.
[[noreturn]] void fail(const std::string& what);
inline void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

// An error text that a person reads on one line: no CR or LF.
bool isOneLine(const std::string& text);

}  // namespace fuzzsupport
