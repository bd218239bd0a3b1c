// The program's entry: reads the command line, the device profile and the app package, opens a
// display (its own Xvfb when there is none), launches the application delegate and runs the
// main loop until the application ends.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Application.h"

namespace platform::runner {

using DelegateFactory = std::function<std::shared_ptr<ui::ApplicationDelegate>()>;

// Returns the program's exit status. Bad input (an unknown option, a malformed device profile,
// app package or configuration) ends it before any window with one line on standard error.
int ApplicationMain(int argc, char** argv, const DelegateFactory& makeDelegate);

}  // namespace platform::runner
