/*
 * Polls a condition while running the default main context, so that sources attached there can
 * bring it about.
 */
#include "MainLoop.h"

#include <glib.h>

#include <chrono>

#include "platform/glib/GRef.h"

namespace testsupport {

bool runUntil(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Without this source the blocking iteration could sleep past the deadline when nothing else
    // is due.
    platform::glib::GSourcePtr tick(g_timeout_source_new(20));
    g_source_set_callback(
        tick.get(), [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick.get(), nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick.get());
  }
  return true;
}

}  // namespace testsupport
