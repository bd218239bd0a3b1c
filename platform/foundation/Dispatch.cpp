/*
 * Hands closures to GLib: blocks for the main queue become one-shot sources on the default main
 * context, and blocks for a global queue go to a thread pool of their service class. Each block
 * travels as a raw pointer to a box, freed by the source's destroy function or by poolWorker after
 * the run.
 */
#include "platform/foundation/Dispatch.h"

#include <glib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/glib/Closure.h"
#include "platform/glib/GRef.h"

namespace platform::foundation {
namespace {

// Starts as the thread that initialises statics, so isMainThread has an answer before
// markMainThread is called.
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

using Block = glib::Boxed<std::function<void()>>;

gboolean runBlockOnce(gpointer data) {
  Block::from(data)();
  return G_SOURCE_REMOVE;
}

void poolWorker(gpointer data, gpointer) {
  Block::from(data)();
  Block::destroy(data);
}

// Each pool is made on first use, once even when threads race for it. It runs at most four blocks
// at a time; further ones wait in its queue.
GThreadPool* poolFor(QualityOfService qos) {
  static GThreadPool* pools[5] = {};
  static std::once_flag once[5];
  int i = static_cast<int>(qos);
  std::call_once(once[i], [i] { pools[i] = g_thread_pool_new(poolWorker, nullptr, 4, FALSE, nullptr); });
  return pools[i];
}

void addSource(GMainContext* context, int priority, guint intervalMs, std::function<void()> fn) {
  glib::GSourcePtr source(intervalMs == 0 ? g_idle_source_new() : g_timeout_source_new(intervalMs));
  g_source_set_priority(source.get(), priority);
  auto block = glib::box(std::move(fn));
  g_source_set_callback(source.get(), runBlockOnce, block.data(), block.destroy);
  // The context takes its own reference, so the source outlives the local pointer.
  g_source_attach(source.get(), context);
}

void addMainSource(guint intervalMs, std::function<void()> fn) {
  addSource(g_main_context_default(), G_PRIORITY_DEFAULT, intervalMs, std::move(fn));
}

// Turns of the main loop, counted where the main context polls.
std::uint64_t gMainLoopTurn = 0;
GPollFunc gChainedPoll = nullptr;

gint countingPoll(GPollFD* fds, guint count, gint timeout) {
  gint ready = gChainedPoll(fds, count, timeout);
  // Counted after the poll returns and before sources are dispatched, so all callbacks of one
  // dispatch see the same number.
  ++gMainLoopTurn;
  return ready;
}

}  // namespace

DispatchQueue& DispatchQueue::main() {
  static DispatchQueue q(true, QualityOfService::UserInteractive);
  return q;
}

DispatchQueue& DispatchQueue::global(QualityOfService qos) {
  // Listed in the enum's order, because the cast value is the index.
  static DispatchQueue queues[] = {
      DispatchQueue(false, QualityOfService::UserInteractive), DispatchQueue(false, QualityOfService::UserInitiated),
      DispatchQueue(false, QualityOfService::Default), DispatchQueue(false, QualityOfService::Utility),
      DispatchQueue(false, QualityOfService::Background)};
  return queues[static_cast<int>(qos)];
}

void DispatchQueue::async(std::function<void()> block) {
  if (main_) {
    addMainSource(0, std::move(block));
  } else {
    g_thread_pool_push(poolFor(qos_), glib::box(std::move(block)).data(), nullptr);
  }
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
  if (!main_) {
    // The delay is spent on the main loop, which must be running, and only then does the block go
    // to its pool. Capturing `this` works because the queues are statics.
    DispatchQueue::main().asyncAfter(seconds, [this, block = std::move(block)]() mutable { async(std::move(block)); });
    return;
  }
  addMainSource(seconds <= 0 ? 0 : static_cast<guint>(seconds * 1000.0), std::move(block));
}

void runOnContext(GMainContext* context, int priority, std::function<void()> block) {
  addSource(context, priority, 0, std::move(block));
}

void markMainThread() { gMainThread = std::this_thread::get_id(); }
bool isMainThread() { return std::this_thread::get_id() == gMainThread.load(); }

std::uint64_t mainLoopTurn() {
  static std::once_flag once;
  // The hook goes in at the first call, so that call returns 0 and earlier turns are not counted.
  std::call_once(once, [] {
    GMainContext* context = g_main_context_default();
    gChainedPoll = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, countingPoll);
  });
  return gMainLoopTurn;
}

}  // namespace platform::foundation
