/*
 * Runs and stops one GLib main loop on the default context, and offers single bounded iterations
 * for nested waits. The stop flag outlives a stop() that comes before run(), which then skips the
 * loop and clears the flag.
 */
#include "platform/foundation/RunLoop.h"

#include <glib.h>

#include <atomic>

namespace platform::foundation {
namespace {
GMainLoop* gLoop = nullptr;
std::atomic<bool> gStopping{false};
gboolean wake(gpointer) { return G_SOURCE_REMOVE; }
}  // namespace

void RunLoop::run() {
  if (!gLoop) gLoop = g_main_loop_new(nullptr, FALSE);
  if (!gStopping.load()) g_main_loop_run(gLoop);
  gStopping = false;
}

void RunLoop::stop() {
  gStopping = true;
  if (gLoop) g_main_loop_quit(gLoop);
  g_main_context_wakeup(nullptr);
}

bool RunLoop::isRunning() { return gLoop && g_main_loop_is_running(gLoop); }

bool RunLoop::isStopping() { return gStopping.load(); }

void RunLoop::runOnceBeforeDate(double seconds) {
  guint id = g_timeout_add(static_cast<guint>(seconds * 1000.0), wake, nullptr);
  g_main_context_iteration(nullptr, TRUE);
  // If the timeout fired, its source is already gone; otherwise it must not linger and wake a
  // later iteration.
  GSource* s = g_main_context_find_source_by_id(nullptr, id);
  if (s) g_source_destroy(s);
}

}  // namespace platform::foundation
