/*
 * Runs an action on the main queue after an interval, once or repeatedly. Each queued callback
 * holds the timer alive, and a repeat is queued only after the action returns, so its running time
 * adds to the period.
 */
#include "platform/foundation/Timer.h"

#include "platform/foundation/Dispatch.h"

namespace platform::foundation {

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval, Action action, nlohmann::json userInfo,
                                                             bool repeats) {
  VDR_ASSERT_MAIN_THREAD();
  std::shared_ptr<Timer> timer(new Timer(interval, std::move(action), std::move(userInfo), repeats));
  timer->schedule();
  return timer;
}

void Timer::schedule() {
  DispatchQueue::main().asyncAfter(interval_, [self = shared_from_this()] {
    if (!self->valid_) return;
    if (!self->repeats_) self->valid_ = false;
    self->action_(self);
    if (self->valid_) {
      self->schedule();
    } else {
      self->action_ = nullptr;  // lets go of what the action holds
    }
  });
}

void Timer::invalidate() {
  VDR_ASSERT_MAIN_THREAD();
  // The queued callback still comes due, but then finds the timer invalid and returns.
  valid_ = false;
}

}  // namespace platform::foundation
