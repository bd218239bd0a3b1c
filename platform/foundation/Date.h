// Moments in time and the user's calendar.
#pragma once

#include <chrono>

namespace platform::foundation {

using Date = std::chrono::system_clock::time_point;

class Calendar {
 public:
  // The user's calendar, in the local time zone.
  static Calendar currentCalendar() { return Calendar(); }
  // Calendar arithmetic: the same time of day `months` later; a day that the target month lacks
  // falls on its last day (31 January + 1 month = 28 or 29 February).
  Date dateByAddingMonths(Date date, int months) const;
};

}  // namespace platform::foundation
