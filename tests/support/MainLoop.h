// The one way tests wait on the main thread: serve the default main context (the program's main
// loop) until what they wait for has happened, with a deadline.
#pragma once

#include <functional>

namespace testsupport {

// Serves the default main context until `done` answers true or `seconds` pass; answers done().
// Looks at `done` and the clock at least every 20 ms.
bool runUntil(const std::function<bool()>& done, double seconds = 20);

}  // namespace testsupport
