#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform::foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may hold objects that must not outlive the toolkit.
  static auto* center = new NotificationCenter();
  return *center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const void* object, Block block) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({observer, name, object, std::make_shared<Block>(std::move(block))});
}

const void* NotificationCenter::addObserverForName(const std::string& name, const void* object, Block block) {
  auto shared = std::make_shared<Block>(std::move(block));
  const void* token = shared.get();
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({token, name, object, std::move(shared)});
  return token;
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.observer == observer && e.name == name; });
}

void NotificationCenter::postNotification(const Notification& notification) {
  std::vector<std::shared_ptr<Block>> matching;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) {
      if (!e.name.empty() && e.name != notification.name) continue;
      if (e.object && e.object != notification.object.get()) continue;
      matching.push_back(e.block);
    }
  }
  // Delivered outside the lock so that an observer may add or remove observers.
  for (const auto& block : matching) (*block)(notification);
}

void NotificationCenter::postNotificationName(const std::string& name, std::shared_ptr<void> object,
                                              nlohmann::json userInfo) {
  postNotification(Notification{name, std::move(object), std::move(userInfo)});
}

}  // namespace platform::foundation
