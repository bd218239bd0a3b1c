/*
 * Looks up and edits a request's header list, matching field names without regard to case.
 */
#include "platform/foundation/URLRequest.h"

#include <strings.h>

namespace platform::foundation {
namespace {
// A template so that const and non-const callers each get the matching iterator type; a linear
// search keeps the list in insertion order.
template <typename Headers>
auto findField(Headers& headers, const std::string& field) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (strcasecmp(it->first.c_str(), field.c_str()) == 0) return it;
  }
  return headers.end();
}
}  // namespace

void URLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& field) {
  auto it = findField(headers, field);
  if (it == headers.end()) {
    headers.emplace_back(field, value);
  } else {
    // Only the value changes; the field keeps its place and the spelling it was first given.
    it->second = value;
  }
}

void URLRequest::addValueForHTTPHeaderField(const std::string& value, const std::string& field) {
  auto it = findField(headers, field);
  if (it == headers.end()) {
    headers.emplace_back(field, value);
  } else {
    // Adding "b" to a field that holds "a" gives "a,b".
    it->second += "," + value;
  }
}

std::optional<std::string> URLRequest::valueForHTTPHeaderField(const std::string& field) const {
  auto it = findField(headers, field);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::foundation
