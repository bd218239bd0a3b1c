#include "platform/webkit/UserAgent.h"

#include <webkit2/webkit2.h>

#include "platform/glib/GRef.h"

namespace platform::webkit {

std::optional<std::string> defaultUserAgent() {
  // New settings carry the engine's standard user agent: the one a web view without a custom
  // user agent sends and shows to its pages.
  auto settings = glib::GRef<WebKitSettings>::adopt(webkit_settings_new());
  const char* agent = webkit_settings_get_user_agent(settings.get());
  if (!agent || !*agent) return std::nullopt;
  return std::string(agent);
}

}  // namespace platform::webkit
