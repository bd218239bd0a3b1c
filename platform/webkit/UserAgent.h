// The user agent that the web engine gives a web view that sets none of its own.
#pragma once

#include <optional>
#include <string>

namespace platform::webkit {

// The engine's default user agent, as a page's navigator.userAgent reports it. WebKitGTK computes
// it in this process, so reading it starts no web process. None if the engine gives none.
std::optional<std::string> defaultUserAgent();

}  // namespace platform::webkit
