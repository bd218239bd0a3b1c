// Lines a client sends on the control channel, each run through the command table as the channel
// runs it. Every line gets exactly one answer line: "ok", "ok <json>" or "error <reason>", without
// a line break inside.
#include <glib.h>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/runner/ControlCommands.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::foundation::markMainThread();
  // Commands post their notifications from the dispatch pools' threads. Those threads stay alive
  // between inputs: a pool thread that ends while LeakSanitizer checks an input leaves GLib's
  // per-thread memory briefly unreferenced, which it reports as a leak.
  g_thread_pool_set_max_unused_threads(-1);
  g_thread_pool_set_max_idle_time(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const auto& line : fuzzsupport::lines(fuzzsupport::asText(data, size))) {
    std::string answer = platform::runner::runControlCommand(line);
    bool ok = answer == "ok" || answer.rfind("ok ", 0) == 0 || answer.rfind("error ", 0) == 0;
    fuzzsupport::check(ok, "an answer that is neither ok nor error: " + answer.substr(0, 200));
    fuzzsupport::check(fuzzsupport::isOneLine(answer), "an answer of more than one line: " + answer.substr(0, 200));
  }
  // Work the commands queued for the main loop (a terminate only asks the loop to stop).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}
