#include "core/time/rfc3339.hpp"

#include <fmt/format.h>

namespace kestrelyn::time {

std::string rfc3339_utc(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  auto nanos = duration_cast<nanoseconds>(instant.time_since_epoch());
  auto day = floor<days>(nanos);
  year_month_day date{sys_days{day}};
  hh_mm_ss clock_time{nanos - day};
  auto fraction = clock_time.subseconds().count();
  std::string fraction_text;
  if (fraction == 0) {
  } else if (fraction % 1'000'000 == 0) {
    fraction_text = fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction % 1'000 == 0) {
    fraction_text = fmt::format(".{:06}", fraction / 1'000);
  } else {
    fraction_text = fmt::format(".{:09}", fraction);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count(),
                     fraction_text);
}

}  // namespace kestrelyn::time
