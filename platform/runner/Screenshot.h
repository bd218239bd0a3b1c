// A PNG of a window's current picture, for --screenshot.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Window.h"

namespace platform::runner {

// Returns false with a reason on failure.
bool writeWindowScreenshot(const std::shared_ptr<ui::Window>& window, const std::string& path, std::string* error);

}  // namespace platform::runner
