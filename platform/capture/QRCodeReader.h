// Reads the QR codes in a camera picture with ZXing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

// The texts of the QR codes in a picture (BGRx rows), in the order they were found. A code whose
// content does not read as text (bytes of a binary payload) gives none. A picture that the reader
// fails on counts as one without codes. Safe to call from any thread.
std::vector<std::optional<std::string>> readQRCodes(const uint8_t* pixels, int width, int height, int stride);

}  // namespace platform::capture
