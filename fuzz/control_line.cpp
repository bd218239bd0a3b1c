// Lines a client sends on the control channel, each run through the command table as the channel
// runs it. Every line gets exactly one answer line: "ok", "ok <json>" or "error <reason>", without
// a line break inside.
#include <glib.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runner/ControlCommands.h"
#include "platform/telephony/TelephonyNetworkInfo.h"

namespace {
// Radio changes posted so far; each accepted `radio` line posts one from a pool thread.
std::atomic<long> radioPosts{0};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::foundation::markMainThread();
  // Commands post their notifications from the dispatch pools' threads. Those threads stay alive
  // between inputs: a pool thread that ends while LeakSanitizer checks an input leaves GLib's
  // per-thread memory briefly unreferenced, which it reports as a leak.
  g_thread_pool_set_max_unused_threads(-1);
  g_thread_pool_set_max_idle_time(0);
  static auto radioSubscription = platform::foundation::NotificationCenter::defaultCenter().addObserverForName(
      platform::telephony::CTRadioAccessTechnologyDidChangeNotification, nullptr,
      [](const platform::foundation::Notification&) { radioPosts++; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  long expectedPosts = radioPosts.load();
  for (const auto& line : fuzzsupport::lines(fuzzsupport::asText(data, size))) {
    std::string answer = platform::runner::runControlCommand(line);
    std::string name;
    std::istringstream(line) >> name;
    if (name == "radio" && answer == "ok") expectedPosts++;
    bool ok = answer == "ok" || answer.rfind("ok ", 0) == 0 || answer.rfind("error ", 0) == 0;
    fuzzsupport::check(ok, "an answer that is neither ok nor error: " + answer.substr(0, 200));
    fuzzsupport::check(fuzzsupport::isOneLine(answer), "an answer of more than one line: " + answer.substr(0, 200));
  }
  // Wait for this input's radio notifications: memory allocated for them and freed on a pool
  // thread after the input returned would make every such input a leak check (slow, not wrong).
  while (radioPosts.load() < expectedPosts) std::this_thread::yield();
  // Work the commands queued for the main loop (a terminate only asks the loop to stop).
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return 0;
}
