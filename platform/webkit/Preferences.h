// Web view preferences and the configuration that a web view is made with.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace platform::webkit {

class ProcessPool;
class UserContentController;

// Thrown by setValueForKey for a key the object does not have.
struct UnknownKeyError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Preferences {
 public:
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size) {
    minimumFontSize_ = size;
    changed();
  }
  bool javaScriptEnabled() const { return javaScriptEnabled_; }
  void setJavaScriptEnabled(bool enabled) {
    javaScriptEnabled_ = enabled;
    changed();
  }
  bool allowFileAccessFromFileURLs() const { return allowFileAccessFromFileURLs_; }

  // Key-value access; "allowFileAccessFromFileURLs" is the one settable key.
  void setValueForKey(const nlohmann::json& value, const std::string& key);

  // Platform use: the web view that applies these preferences watches for changes.
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void changed() {
    if (observer_) observer_();
  }
  std::function<void()> observer_;
  double minimumFontSize_ = 0;
  bool javaScriptEnabled_ = true;
  bool allowFileAccessFromFileURLs_ = false;
};

class WebViewConfiguration {
 public:
  WebViewConfiguration();

  // The default pool unless one was set. The default pool is made on first use only: its
  // context brings up a network process of its own.
  std::shared_ptr<ProcessPool> processPool() const;
  void setProcessPool(std::shared_ptr<ProcessPool> pool) { processPool_ = std::move(pool); }
  std::shared_ptr<UserContentController> userContentController() const { return userContentController_; }
  void setUserContentController(std::shared_ptr<UserContentController> controller) {
    userContentController_ = std::move(controller);
  }
  Preferences& preferences() { return preferences_; }
  const Preferences& preferences() const { return preferences_; }

  bool allowsInlineMediaPlayback() const { return allowsInlineMediaPlayback_; }
  void setAllowsInlineMediaPlayback(bool v) { allowsInlineMediaPlayback_ = v; }
  bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
  void setMediaPlaybackRequiresUserAction(bool v) { mediaPlaybackRequiresUserAction_ = v; }
  bool suppressesIncrementalRendering() const { return suppressesIncrementalRendering_; }
  void setSuppressesIncrementalRendering(bool v) { suppressesIncrementalRendering_ = v; }
  bool mediaPlaybackAllowsAirPlay() const { return mediaPlaybackAllowsAirPlay_; }
  void setMediaPlaybackAllowsAirPlay(bool v) { mediaPlaybackAllowsAirPlay_ = v; }
  bool allowUniversalAccessFromFileURLs() const { return allowUniversalAccessFromFileURLs_; }

  // Key-value access; "allowUniversalAccessFromFileURLs" is the one settable key.
  void setValueForKey(const nlohmann::json& value, const std::string& key);

 private:
  std::shared_ptr<ProcessPool> processPool_;
  std::shared_ptr<UserContentController> userContentController_;
  Preferences preferences_;
  bool allowsInlineMediaPlayback_ = false;
  bool mediaPlaybackRequiresUserAction_ = true;
  bool suppressesIncrementalRendering_ = false;
  bool mediaPlaybackAllowsAirPlay_ = true;
  bool allowUniversalAccessFromFileURLs_ = false;
};

}  // namespace platform::webkit
