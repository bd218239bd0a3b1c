#include "platform/foundation/RunLoop.h"

#include <glib.h>

#include <utility>

namespace platform::foundation {
namespace {
GMainLoop* gLoop = nullptr;
// A stop that came before the loop ran (the application ended during start-up, inside one of the
// nested iterations): the loop then does not run at all.
bool gStopRequested = false;
gboolean wake(gpointer) { return G_SOURCE_REMOVE; }
}  // namespace

void RunLoop::run() {
  if (std::exchange(gStopRequested, false)) return;
  if (!gLoop) gLoop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(gLoop);
}

void RunLoop::stop() {
  if (gLoop && g_main_loop_is_running(gLoop)) {
    g_main_loop_quit(gLoop);
  } else {
    gStopRequested = true;
  }
}

bool RunLoop::isRunning() { return gLoop && g_main_loop_is_running(gLoop); }

void RunLoop::runOnceBeforeDate(double seconds) {
  guint id = g_timeout_add(static_cast<guint>(seconds * 1000.0), wake, nullptr);
  g_main_context_iteration(nullptr, TRUE);
  GSource* s = g_main_context_find_source_by_id(nullptr, id);
  if (s) g_source_destroy(s);
}

}  // namespace platform::foundation
