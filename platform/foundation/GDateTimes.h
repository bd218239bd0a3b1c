// Platform use: Date to GDateTime and back, to the microsecond.
#pragma once

#include <glib.h>

#include "platform/foundation/Date.h"
#include "platform/glib/GRef.h"

namespace platform::foundation {

inline glib::GDateTimePtr toGDateTime(foundation::Date date, bool local) {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
  gint64 seconds = micros / 1000000;
  gint64 rest = micros % 1000000;
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder: -1.5 s
  // gives -1 and -500000, which becomes -2 and 500000.
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  glib::GDateTimePtr whole(local ? g_date_time_new_from_unix_local(seconds) : g_date_time_new_from_unix_utc(seconds));
  return glib::GDateTimePtr(g_date_time_add(whole.get(), rest));
}

// Unix seconds do not depend on the zone, so local and UTC values of one moment give the same
// Date.
inline foundation::Date fromGDateTime(GDateTime* dt) {
  return foundation::Date(std::chrono::seconds(g_date_time_to_unix(dt)) +
                          std::chrono::microseconds(g_date_time_get_microsecond(dt)));
}

}  // namespace platform::foundation
