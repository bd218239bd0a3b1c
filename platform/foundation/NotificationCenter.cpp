#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace platform::foundation {

// One registration. Its name and object never change; its block is null once it has ended.
struct Subscription::Link {
  std::string name;
  const void* object = nullptr;

  std::mutex mutex;
  std::condition_variable idle;
  std::shared_ptr<const NotificationCenter::Block> block;
  std::vector<std::thread::id> delivering;  // one entry per delivery under way

  bool matches(const Notification& n) const {
    return (name.empty() || name == n.name) && (!object || object == n.object.get());
  }

  void deliver(const Notification& notification) {
    std::shared_ptr<const NotificationCenter::Block> running;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!block) return;
      running = block;
      delivering.push_back(std::this_thread::get_id());
    }
    struct Done {
      Link& link;
      std::shared_ptr<const NotificationCenter::Block>& running;
      ~Done() {
        // The block is let go before the end that waits for this delivery may go on.
        running.reset();
        std::lock_guard<std::mutex> lock(link.mutex);
        link.delivering.erase(std::find(link.delivering.begin(), link.delivering.end(), std::this_thread::get_id()));
        link.idle.notify_all();
      }
    } done{*this, running};
    (*running)(notification);
  }

  void end() {
    std::shared_ptr<const NotificationCenter::Block> ended;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ended = std::move(block);
      auto self = std::this_thread::get_id();
      idle.wait(lock, [&] {
        return std::all_of(delivering.begin(), delivering.end(), [&](std::thread::id id) { return id == self; });
      });
    }
    // `ended` goes here, outside the lock: what the block captured is released on this thread
    // (unless a delivery on this very thread still runs it).
  }
};

struct Subscription::Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Link>> links;

  void remove(const std::shared_ptr<Link>& link) {
    std::lock_guard<std::mutex> lock(mutex);
    std::erase(links, link);
  }
};

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    registry_ = std::move(other.registry_);
    link_ = std::move(other.link_);
  }
  return *this;
}

void Subscription::cancel() {
  auto link = std::move(link_);
  if (!link) return;
  if (auto registry = registry_.lock()) registry->remove(link);
  registry_.reset();
  link->end();
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Subscription::Registry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may hold objects that must not outlive the toolkit.
  static auto* center = new NotificationCenter();
  return *center;
}

Subscription NotificationCenter::addObserverForName(const std::string& name, const void* object, Block block) {
  auto link = std::make_shared<Subscription::Link>();
  link->name = name;
  link->object = object;
  link->block = std::make_shared<const Block>(std::move(block));
  std::lock_guard<std::mutex> lock(registry_->mutex);
  registry_->links.push_back(link);
  return Subscription(registry_, std::move(link));
}

void NotificationCenter::postNotification(const Notification& notification) {
  std::vector<std::shared_ptr<Subscription::Link>> matching;
  {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    for (const auto& link : registry_->links) {
      if (link->matches(notification)) matching.push_back(link);
    }
  }
  // Delivered outside the lock so that an observer may add or end observations.
  for (const auto& link : matching) link->deliver(notification);
}

void NotificationCenter::postNotificationName(const std::string& name, std::shared_ptr<void> object,
                                              nlohmann::json userInfo) {
  postNotification(Notification{name, std::move(object), std::move(userInfo)});
}

}  // namespace platform::foundation
