#include "platform/foundation/Date.h"

#include "platform/foundation/GDateTimes.h"

namespace platform::foundation {

Date Calendar::dateByAddingMonths(Date date, int months) const {
  GDateTime* start = toGDateTime(date, true);
  // Months are added to the local date; GLib clamps to the last day of a shorter month.
  GDateTime* end = g_date_time_add_months(start, months);
  Date result = fromGDateTime(end);
  g_date_time_unref(end);
  g_date_time_unref(start);
  return result;
}

}  // namespace platform::foundation
