// The current locale of the device.
#pragma once

#include <string>

namespace platform::foundation {

inline constexpr const char* NSCurrentLocaleDidChangeNotification = "NSCurrentLocaleDidChangeNotification";

struct Locale {
  static std::string currentLocaleIdentifier();
};

}  // namespace platform::foundation
