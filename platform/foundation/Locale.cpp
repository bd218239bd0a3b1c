/*
 * Answers the locale identifier by asking the current device on each call.
 */
#include "platform/foundation/Locale.h"

#include "platform/device/DeviceProfile.h"

namespace platform::foundation {

std::string Locale::currentLocaleIdentifier() { return device::Device::current().localeIdentifier(); }

}  // namespace platform::foundation
