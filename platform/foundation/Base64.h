#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::foundation {

std::string base64Encode(const std::vector<uint8_t>& bytes);
// None when the text is not valid Base64.
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);

}  // namespace platform::foundation
