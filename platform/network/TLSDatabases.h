// The URL loading system's TLS policy: which anchors decide trust. Private to platform/network.
#pragma once

#include <gio/gio.h>

namespace platform::network {

// The system's anchors, read once, for the default handling of a trust challenge; none when the
// TLS backend has no database.
GTlsDatabase* systemDatabase();

// Makes the TLS backend's default database one with no anchors: it trusts no chain, so every
// handshake reports its certificate to the connection's trust decision. Once per process, before
// the first TLS connection.
void useAnchorlessDefaultDatabase();

}  // namespace platform::network
