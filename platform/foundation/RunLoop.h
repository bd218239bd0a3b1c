// The main run loop: the GLib main loop on the main thread.
#pragma once

namespace platform::foundation {

class RunLoop {
 public:
  // Runs the main loop until stop() (the application's main loop). Returns at once when stop()
  // came first, while the start-up still served the loop through nested waits.
  static void run();
  static void stop();
  static bool isRunning();
  // stop() was called and run() has not returned since: nested waits give up.
  static bool isStopping();
  // One nested iteration of the main context that returns once a source was dispatched or
  // `seconds` passed, whichever is first (the blocking waits that must keep the loop served).
  static void runOnceBeforeDate(double seconds);
};

}  // namespace platform::foundation
