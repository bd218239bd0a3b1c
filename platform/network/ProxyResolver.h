// The proxy resolution of the URL loading system's sessions. Private to platform/network.
#pragma once

#include <gio/gio.h>

namespace platform::network {

// A loopback destination ("localhost" or a loopback address) is reached directly: a proxy
// elsewhere cannot reach this machine's own loopback, and the system's resolver answers on a
// worker thread, a round trip per connection. Every other destination asks the system's
// resolver. One for the process.
GProxyResolver* localDirectResolver();

}  // namespace platform::network
