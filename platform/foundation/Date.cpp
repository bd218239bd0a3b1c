#include "platform/foundation/Date.h"

#include "platform/foundation/GDateTimes.h"
#include "platform/glib/GRef.h"

namespace platform::foundation {

Date Calendar::dateByAddingMonths(Date date, int months) const {
  auto start = toGDateTime(date, true);
  // Months are added to the local date; GLib clamps to the last day of a shorter month.
  glib::GDateTimePtr end(g_date_time_add_months(start.get(), months));
  return fromGDateTime(end.get());
}

}  // namespace platform::foundation
