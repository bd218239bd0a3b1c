#pragma once

namespace platform::shell {

// Posted by the web-view engine: a page has loaded (object: the web view).
inline constexpr const char* PageDidLoadNotification = "PageDidLoadNotification";
// Posted by the web-view engine when a navigation starts (object: the web view).
inline constexpr const char* PluginResetNotification = "PluginResetNotification";
// A URL to open that the web view does not load (object: the URL).
inline constexpr const char* PluginHandleOpenURLNotification = "PluginHandleOpenURLNotification";

}  // namespace platform::shell
