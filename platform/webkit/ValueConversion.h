// Platform use: the web engine's values in the web view's terms.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/webkit/Navigation.h"
#include "platform/webkit/WebView.h"

namespace platform::webkit {

NavigationType navigationTypeFrom(WebKitNavigationType type);

// A number as a script's value prints: integers without a fraction, others with full precision.
std::string numberText(double value);

// The result of an evaluated script: its error, or its value (none for undefined and null).
ScriptResult scriptResultFrom(JSCValue* value, const GError* error);

}  // namespace platform::webkit
