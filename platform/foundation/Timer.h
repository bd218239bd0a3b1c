// Timers on the main run loop.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace platform::foundation {

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Action = std::function<void(const std::shared_ptr<Timer>& timer)>;

  // Schedules a timer on the main run loop (main thread). `action` is called with the timer after
  // `interval` seconds, and again every `interval` seconds when `repeats`, until invalidated. The
  // run loop keeps the timer, and so everything `action` holds, until its last firing.
  static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(double interval, Action action, nlohmann::json userInfo,
                                                               bool repeats);

  const nlohmann::json& userInfo() const { return userInfo_; }
  double timeInterval() const { return interval_; }
  bool isValid() const { return valid_; }
  // Stops the timer; it does not fire again.
  void invalidate();

 private:
  Timer(double interval, Action action, nlohmann::json userInfo, bool repeats)
      : interval_(interval), action_(std::move(action)), userInfo_(std::move(userInfo)), repeats_(repeats) {}
  void schedule();

  double interval_;
  Action action_;
  nlohmann::json userInfo_;
  bool repeats_;
  bool valid_ = true;
};

}  // namespace platform::foundation
