#pragma once
// Cron expressions in the seconds-first form: seconds, minutes, hours, day of month, month, day
// of week (1 = Sunday .. 7 = Saturday) and an optional year, evaluated in UTC. A day must be
// admitted by both day fields. Each field takes "*", a value, a range "a-b", a step "*/n",
// "a/n" or "a-b/n", and comma lists of these; months and days also by their three-letter
// English names; "?" stands for "*" in the two day fields. "@yearly", "@annually", "@monthly",
// "@weekly", "@daily", "@midnight" and "@hourly" are shorthands. Years run from 1970 to 2099.

#include <bitset>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::scheduler {

class CronSchedule {
 public:
  static constexpr int first_year = 1970;
  static constexpr int last_year = 2099;

  // The error is a message naming the fault and its field.
  static std::expected<CronSchedule, std::string> parse(std::string_view expression);

  // The earliest admitted whole second at or after `start` (a start with a fraction counts from
  // the next whole second), or none when the admitted years run out first.
  std::optional<std::chrono::sys_seconds> first_at_or_after(std::chrono::sys_time<std::chrono::nanoseconds> start) const;

 private:
  CronSchedule() = default;

  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_;      // 1..31
  std::bitset<13> months_;    // 1..12
  std::bitset<8> weekdays_;   // 1..7, Sunday first
  std::bitset<last_year - first_year + 1> years_;
};

}  // namespace kestrelyn::scheduler
