#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

std::string base64Encode(const std::vector<uint8_t>& bytes);
// Appends the Base64 text of `size` bytes at `data` to `out`.
void appendBase64(std::string& out, const uint8_t* data, size_t size);
// None when the text is not valid Base64.
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);

}  // namespace platform::foundation
