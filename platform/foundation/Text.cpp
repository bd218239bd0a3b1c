#include "platform/foundation/Text.h"

namespace platform::foundation {

namespace {

// Every byte of `text` from one ASCII letter range shifted to the other; bytes past a NUL too.
std::string shifted(std::string text, char first, char last, int by) {
  for (char& c : text) {
    if (c >= first && c <= last) c = static_cast<char>(c + by);
  }
  return text;
}

}  // namespace

std::string asciiLowercase(const std::string& text) { return shifted(text, 'A', 'Z', 'a' - 'A'); }

std::string asciiUppercase(const std::string& text) { return shifted(text, 'a', 'z', 'A' - 'a'); }

}  // namespace platform::foundation
