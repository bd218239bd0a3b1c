// Platform use: the engine settings of the program's web views.
#pragma once

#include <webkit2/webkit2.h>

#include "platform/glib/GRef.h"
#include "platform/webkit/Preferences.h"

namespace platform::webkit {

// Settings for a new web view: no developer tools, no windows opened by script, and nothing
// that runs or connects outside a page's own loads.
glib::GRef<WebKitSettings> newWebViewSettings();

// Carries a configuration's preferences into the view's settings.
void applyConfigurationToSettings(const WebViewConfiguration& configuration, WebKitSettings* settings);

}  // namespace platform::webkit
