/*
 * Reads the simulated device's radio technology, and changes it with a notification to observers.
 */
#include "platform/telephony/TelephonyNetworkInfo.h"

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform::telephony {

std::optional<std::string> TelephonyNetworkInfo::currentRadioAccessTechnology() const {
  return device::Device::current().radioTechnology();
}

void changeRadioAccessTechnology(std::optional<std::string> technology) {
  device::Device::current().setRadioTechnology(std::move(technology));
  // The new value is stored before the notification is queued, so an observer that reads the
  // technology sees this change or a later one.
  foundation::DispatchQueue::global().async([] {
    foundation::NotificationCenter::defaultCenter().postNotificationName(CTRadioAccessTechnologyDidChangeNotification);
  });
}

}  // namespace platform::telephony
