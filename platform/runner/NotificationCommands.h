// The control channel's notification commands: remote notifications from a payload file, the
// registered notification settings, and the results of background fetches.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platform::runner {

// A push service takes payloads of a few kilobytes; anything larger than this is not one.
inline constexpr size_t kMaximumPayloadBytes = 1024 * 1024;

// The payload of `push`: a JSON object with an "aps" object, in a regular file of at most
// kMaximumPayloadBytes, its arrays and objects nested at most JSONSerialization::kMaximumDepth
// levels. None with a one-line reason naming the file otherwise.
std::optional<nlohmann::json> readPushPayload(const std::string& path, std::string* reason);

// push FILE: hands the JSON payload in FILE (an object with an "aps" object) to the application
// as a remote notification. Answers ok {"notification": N}.
std::string push(const std::vector<std::string>& arguments);
// notification-settings: {"types": [...], "categories": [...], "remoteNotifications": bool,
// "registrations": N}.
std::string notificationSettings(const std::vector<std::string>& arguments);
// background-fetch-results: [{"notification": N, "result": "newData"|"noData"|"failed"}, ...].
std::string backgroundFetchResults(const std::vector<std::string>& arguments);

}  // namespace platform::runner
