// Remote notifications shown on the desktop through the session's notification service.
// Internal to the platform layer.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/ui/UserNotifications.h"

namespace platform::ui {

// Shows the alert of a remote notification's payload ("aps" → "alert", "title", "category") as a
// desktop notification whose buttons are the default-context actions of the named category.
// Does nothing for a payload without an alert, or when the session has no notification service.
// Main thread.
void showDesktopNotification(const nlohmann::json& userInfo,
                             const std::shared_ptr<const UserNotificationSettings>& settings);

}  // namespace platform::ui
