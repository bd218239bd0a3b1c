// Platform use: conversions between HTTPCookie and libsoup's SoupCookie.
#pragma once

#include <libsoup/soup.h>

#include "platform/foundation/HTTPCookie.h"

namespace platform::foundation::soup {

HTTPCookie cookieFromSoup(SoupCookie* cookie);
// A new SoupCookie (the caller owns it).
SoupCookie* cookieToSoup(const HTTPCookie& cookie);

}  // namespace platform::foundation::soup
