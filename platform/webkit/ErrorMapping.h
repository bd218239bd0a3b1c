// Platform use: the web engine's errors as a web view reports them.
#pragma once

#include <glib.h>

#include "platform/foundation/Error.h"

namespace platform::webkit {

// A stopped or replaced load is a cancelled one (NSURLErrorDomain), a navigation that a policy
// decision replaced keeps its engine code under WebKitErrorDomain; other errors keep their
// domain's name and code.
foundation::Error errorFrom(const GError* error);

}  // namespace platform::webkit
