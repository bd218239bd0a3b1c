// Turns what happens to the application's windows on the desktop into its lifecycle:
// - the keyboard focus leaving the application's windows resigns active, and coming back to one
//   of them becomes active; focus moving between the application's own windows (the main window
//   and its alerts, panels and prompts) is neither;
// - minimising the main window enters the background, restoring it enters the foreground;
// - closing the main window terminates the application, also while a modal window of the
//   application holds the input.
// When one of the application's dialogs closes while it holds the focus, the focus goes back to
// the window it belongs to, as the phone keeps an application active under its own alerts.
#pragma once

#include <memory>

#include "platform/ui/Window.h"

namespace platform::ui {

class DesktopLifecycle {
 public:
  // Follows `mainWindow` (already shown) and every other window of the application.
  explicit DesktopLifecycle(const std::shared_ptr<Window>& mainWindow);
  ~DesktopLifecycle();
  DesktopLifecycle(const DesktopLifecycle&) = delete;
  DesktopLifecycle& operator=(const DesktopLifecycle&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
