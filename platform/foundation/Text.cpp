#include "platform/foundation/Text.h"

#include <glib.h>

#include "platform/glib/GRef.h"

namespace platform::foundation {

std::string asciiLowercase(const std::string& text) {
  glib::GCharPtr lower(g_ascii_strdown(text.data(), static_cast<gssize>(text.size())));
  return std::string(lower.get(), text.size());
}

}  // namespace platform::foundation
