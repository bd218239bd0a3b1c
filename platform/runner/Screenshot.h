// A PNG of a window's current picture, for --screenshot.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Window.h"

struct _cairo_surface;

namespace platform::webkit {
class WebView;
}

namespace platform::runner {

// The web view shown in the window (the first one in its view tree), or none.
std::shared_ptr<webkit::WebView> webViewInWindow(const std::shared_ptr<ui::Window>& window);

// Writes the window's picture, with `webViewPicture` (the page's own picture of `webView`) drawn
// over the place of that view. Returns false with a reason on failure.
bool writeWindowScreenshot(const std::shared_ptr<ui::Window>& window, const std::string& path, std::string* error,
                           const std::shared_ptr<webkit::WebView>& webView = nullptr,
                           _cairo_surface* webViewPicture = nullptr);

}  // namespace platform::runner
