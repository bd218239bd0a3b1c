#pragma once

namespace platform::shell {
// The page-side bridge script (js/vindara.js), added to every page at document start.
extern const char* const kBridgeScript;
}  // namespace platform::shell
