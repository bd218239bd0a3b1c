/*
 * Runs one detached thread that iterates its own GLib main context without end; post() queues
 * blocks on that context.
 */
#include "platform/network/LoadingThread.h"

#include <pthread.h>

#include <thread>

namespace platform::network {

LoadingThread& LoadingThread::shared() {
  static auto* thread = new LoadingThread();
  return *thread;
}

LoadingThread::LoadingThread() : context_(g_main_context_new()) {
  std::thread([context = context_] {
    pthread_setname_np(pthread_self(), "url-loading");
    // GIO operations started on this thread deliver their callbacks to the thread-default context,
    // so this comes before the first iteration.
    g_main_context_push_thread_default(context);
    for (;;) g_main_context_iteration(context, TRUE);
  }).detach();
}

void LoadingThread::post(std::function<void()> block, int priority) {
  foundation::runOnContext(context_, priority, std::move(block));
}

}  // namespace platform::network
