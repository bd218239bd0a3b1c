// Dispatch queues: the main queue (the GLib main context on the main thread) and global
// queues (thread pools, one per quality-of-service class, never the main thread).
#pragma once

#include <cstdint>
#include <functional>

struct _GMainContext;

namespace platform::foundation {

enum class QualityOfService { UserInteractive, UserInitiated, Default, Utility, Background };

class DispatchQueue {
 public:
  static DispatchQueue& main();
  static DispatchQueue& global(QualityOfService qos = QualityOfService::Default);

  // Runs `block` later: on the main thread for the main queue (always after the caller
  // returns, even when called from the main thread), on a pool thread for a global queue.
  void async(std::function<void()> block);
  // Main queue only: runs `block` on the main thread after `seconds`.
  void asyncAfter(double seconds, std::function<void()> block);

  bool isMain() const { return main_; }

 private:
  explicit DispatchQueue(bool isMain, QualityOfService qos) : main_(isMain), qos_(qos) {}
  bool main_;
  QualityOfService qos_;
};

// Platform use: runs `block` on the thread that iterates `context`, after the blocks of the same
// priority (a GLib source priority) attached to it before.
void runOnContext(_GMainContext* context, int priority, std::function<void()> block);

// Records the calling thread as the main thread. Called once at start-up, before the loop runs.
void markMainThread();
bool isMainThread();

// Main thread: the number of the main loop's current turn. It grows by one each time the main
// context polls, so two calls that see the same number run in the same turn.
std::uint64_t mainLoopTurn();

}  // namespace platform::foundation

// Programmer-error check: GTK, WebKit and service state are touched on the main thread only.
#ifndef NDEBUG
#include <cassert>
#define VDR_ASSERT_MAIN_THREAD() assert(::platform::foundation::isMainThread())
#else
#define VDR_ASSERT_MAIN_THREAD() ((void)0)
#endif
