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

// One observer's registration: it observes while the value lives, and ends when the value goes,
// is assigned over or is cancelled. Ending waits for a delivery of the block under way on another
// thread (one on the ending thread itself, from inside the block, is not waited for), so that once
// it has ended the block runs no more and what it captured is released. The owner holds it as a
// member declared after everything the block uses (members end in the reverse order); see
// HACKING.md, "Ownership and threads". Never end one while holding a lock that its block takes.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { cancel(); }

  // Ends the observation now (see above); nothing when it has ended already.
  void cancel();
  explicit operator bool() const { return link_ != nullptr; }

 private:
  friend class NotificationCenter;
  struct Link;
  struct Registry;
  Subscription(std::weak_ptr<Registry> registry, std::shared_ptr<Link> link)
      : registry_(std::move(registry)), link_(std::move(link)) {}

  std::weak_ptr<Registry> registry_;
  std::shared_ptr<Link> link_;
};

class NotificationCenter {
 public:
  using Block = std::function<void(const Notification&)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  static NotificationCenter& defaultCenter();

  // Observes `name` (empty: every name) from `object` (null: any sender) for as long as the
  // returned subscription lives.
  [[nodiscard]] Subscription addObserverForName(const std::string& name, const void* object, Block block);

  void postNotification(const Notification& notification);
  void postNotificationName(const std::string& name, std::shared_ptr<void> object = nullptr,
                            nlohmann::json userInfo = nullptr);

 private:
  std::shared_ptr<Subscription::Registry> registry_;
};

}  // namespace platform::foundation
