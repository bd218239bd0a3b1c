// The URL loading system's thread. Private to platform/network.
#pragma once

#include <glib.h>

#include <functional>
#include <future>

#include "platform/foundation/Dispatch.h"

namespace platform::network {

// Every connection's session, socket and TLS work runs on the loading thread, on a main context of
// its own, so that no connection, handshake or read waits for the main loop or holds it up.
// Started on first use; it lives as long as the process.
class LoadingThread {
 public:
  static LoadingThread& shared();

  // Runs `block` on the loading thread, after the blocks of its priority posted before it. At
  // G_PRIORITY_DEFAULT_IDLE it waits until the thread has nothing more to do at once.
  void post(std::function<void()> block, int priority = G_PRIORITY_DEFAULT);

 private:
  LoadingThread();
  GMainContext* context_;  // the thread's own, for the process's lifetime
};

// Runs `question` on the main thread and waits for its answer. Loading thread only: the main
// thread never waits for the loading thread, so the two never wait for each other.
template <typename T>
T askMainThread(const std::function<T()>& question) {
  std::promise<T> answer;
  std::future<T> future = answer.get_future();
  foundation::DispatchQueue::main().async([&] { answer.set_value(question()); });
  return future.get();
}

}  // namespace platform::network
