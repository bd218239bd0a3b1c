/*
 * Sets the two file-access switches by key name from JSON values, and gives a configuration its
 * default content controller and pool.
 */
#include "platform/webkit/Preferences.h"

#include "platform/webkit/ProcessPool.h"
#include "platform/webkit/UserContentController.h"

namespace platform::webkit {
namespace {
// Any number but zero is true, so 0.5 is true and 0 false; a string such as "true" or a null
// throws.
bool truth(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  throw std::invalid_argument("value is not a number or boolean");
}
}  // namespace

void Preferences::setValueForKey(const nlohmann::json& value, const std::string& key) {
  if (key == "allowFileAccessFromFileURLs") {
    // A value that can't be converted throws here, before the field changes or the observer runs.
    allowFileAccessFromFileURLs_ = truth(value);
    changed();
    return;
  }
  throw UnknownKeyError("Preferences has no key " + key);
}

WebViewConfiguration::WebViewConfiguration() : userContentController_(std::make_shared<UserContentController>()) {}

std::shared_ptr<ProcessPool> WebViewConfiguration::processPool() const {
  // The default pool isn't stored, so a pool set later still takes its place.
  return processPool_ ? processPool_ : ProcessPool::defaultPool();
}

void WebViewConfiguration::setValueForKey(const nlohmann::json& value, const std::string& key) {
  if (key == "allowUniversalAccessFromFileURLs") {
    allowUniversalAccessFromFileURLs_ = truth(value);
    return;
  }
  throw UnknownKeyError("WebViewConfiguration has no key " + key);
}

}  // namespace platform::webkit
