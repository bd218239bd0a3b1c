// The control channel's notification commands: remote notifications from a payload file, the
// registered notification settings, and the results of background fetches.
#pragma once

#include <string>
#include <vector>

namespace platform::runner {

// push FILE: hands the JSON payload in FILE (an object with an "aps" object) to the application
// as a remote notification. Answers ok {"notification": N}.
std::string push(const std::vector<std::string>& arguments);
// notification-settings: {"types": [...], "categories": [...], "remoteNotifications": bool,
// "registrations": N}.
std::string notificationSettings(const std::vector<std::string>& arguments);
// background-fetch-results: [{"notification": N, "result": "newData"|"noData"|"failed"}, ...].
std::string backgroundFetchResults(const std::vector<std::string>& arguments);

}  // namespace platform::runner
