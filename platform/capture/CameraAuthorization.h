// Internal to the capture platform: the application's remembered camera authorisation.
#pragma once

namespace platform::capture {

// Drops the authorisation read so far, so that the next read looks at the store and profile again.
void forgetAuthorizationForTesting();

}  // namespace platform::capture
