// The notification centre: named notifications with an optional object, delivered
// synchronously to matching observers on the posting thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::foundation {

struct Notification {
  std::string name;
  std::shared_ptr<void> object;  // the sender or payload (a web view, a URL, ...), may be null
  nlohmann::json userInfo;

  template <typename T>
  std::shared_ptr<T> objectAs() const {
    return std::static_pointer_cast<T>(object);
  }
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // Observes `name` (empty: every name) from `object` (null: any sender). `observer` identifies
  // the subscription for removeObserver; a block registration passes its own token.
  void addObserver(const void* observer, const std::string& name, const void* object, Block block);
  // Block form: returns a token that removeObserver takes.
  const void* addObserverForName(const std::string& name, const void* object, Block block);
  // A delivery already under way on another thread may still reach the observer.
  void removeObserver(const void* observer);
  void removeObserver(const void* observer, const std::string& name);

  void postNotification(const Notification& notification);
  void postNotificationName(const std::string& name, std::shared_ptr<void> object = nullptr,
                            nlohmann::json userInfo = nullptr);

 private:
  struct Entry {
    const void* observer;
    std::string name;
    const void* object;
    std::shared_ptr<Block> block;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace platform::foundation
