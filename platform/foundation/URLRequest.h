// A URL request: address, method, headers, body, cache policy and time-out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/URL.h"

namespace platform::foundation {

enum class URLRequestCachePolicy { UseProtocolCachePolicy, ReloadIgnoringLocalCacheData };

struct URLRequest {
  static constexpr double kDefaultTimeoutInterval = 60.0;

  explicit URLRequest(URL u, URLRequestCachePolicy policy = URLRequestCachePolicy::UseProtocolCachePolicy,
                      double timeout = kDefaultTimeoutInterval)
      : url(std::move(u)), cachePolicy(policy), timeoutInterval(timeout) {}

  static URLRequest requestWithURL(const URL& u) { return URLRequest(u); }

  // Header fields, names compared without regard to case. Set replaces a field's value; add
  // appends to it, separated by a comma.
  void setValueForHTTPHeaderField(const std::string& value, const std::string& field);
  void addValueForHTTPHeaderField(const std::string& value, const std::string& field);
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;

  URL url;
  URLRequestCachePolicy cachePolicy;
  double timeoutInterval;
  std::string httpMethod = "GET";
  // In the order the fields were first set.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> httpBody;
};

}  // namespace platform::foundation
