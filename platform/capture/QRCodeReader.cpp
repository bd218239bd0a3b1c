#include "platform/capture/QRCodeReader.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>
#include <glib.h>

#include <atomic>
#include <exception>

#include "platform/foundation/Log.h"

namespace platform::capture {
namespace {

// A code's text is its content read in the character set that the code declares (ECI); without
// one, its bytes as they are when they are UTF-8, or else as ZXing reads a code without a
// declaration (ISO-8859-1, the default of QR codes, or Shift_JIS when the bytes are that). A code
// whose content does not read as text in that character set holds bytes, not text, and has none:
// control characters other than tab, line feed and carriage return (C0, NUL included, and C1), or
// bytes that the character set has no character for.
std::optional<std::string> qrCodeText(const ZXing::Result& result) {
  const auto& bytes = result.bytes();
  std::string text;
  if (!result.hasECI() && g_utf8_validate(reinterpret_cast<const char*>(bytes.data()), gssize(bytes.size()), nullptr))
    text.assign(bytes.begin(), bytes.end());
  else
    text = result.text();
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::nullopt;
  for (const char* p = text.c_str(); p < text.c_str() + text.size(); p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    bool control = c < 0x20 ? c != '\t' && c != '\n' && c != '\r' : c >= 0x7f && c <= 0x9f;
    if (control || c == 0xfffd) return std::nullopt;
  }
  return text;
}

std::vector<ZXing::Result> validCodes(std::vector<ZXing::Result> results) {
  std::erase_if(results, [](const ZXing::Result& r) { return !r.isValid(); });
  return results;
}

}  // namespace

std::vector<std::optional<std::string>> readQRCodes(const uint8_t* pixels, int width, int height, int stride) {
  if (!pixels || width <= 0 || height <= 0) return {};
  ZXing::ImageView picture(pixels, width, height, ZXing::ImageFormat::BGRX, stride);
  std::vector<ZXing::Result> found;
  try {
    // A quick look first: a code that fills a fair part of the view is found in a few
    // milliseconds. Only a picture without one gets the thorough search at full resolution, which
    // also looks at smaller copies of the picture (a large blurred code) and tries harder to find
    // small, tilted or faint codes.
    auto quick = ZXing::DecodeHints()
                     .setFormats(ZXing::BarcodeFormat::QRCode)
                     .setTryHarder(false)
                     .setTryRotate(false)
                     .setTryDownscale(false);
    found = validCodes(ZXing::ReadBarcodes(picture, quick));
    if (found.empty()) {
      auto thorough = ZXing::DecodeHints()
                          .setFormats(ZXing::BarcodeFormat::QRCode)
                          .setTryHarder(true)
                          .setTryRotate(false)
                          .setTryDownscale(true);
      found = validCodes(ZXing::ReadBarcodes(picture, thorough));
    }
  } catch (const std::exception& e) {
    // The frame counts as holding no code; said once, not for every frame.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) foundation::Log("The QR code reader failed on a camera picture: %s", e.what());
    return {};
  }
  std::vector<std::optional<std::string>> texts;
  texts.reserve(found.size());
  for (const auto& result : found) texts.push_back(qrCodeText(result));
  return texts;
}

}  // namespace platform::capture
