/*
 * Formats and reads RFC 3339 timestamps. format_utc_time writes a UtcTime in UTC with the fewest
 * fractional digits (none, 3, 6 or 9) that keep it exact, ending in "Z" or "+00:00". read_rfc3339
 * walks the text with a Cursor, checking separators, the fraction and the zone, then range-checks
 * the fields and folds the offset into Unix seconds. The Strict and Lenient readings differ in the
 * date-time separator, the fraction length and leap seconds. parse_utc_time is the strict reading
 * converted to a UtcTime.
 */
#include "ipc-types/codec/utc_time.hpp"

#include <fmt/format.h>

namespace kestrelyn::ipc {

std::string format_utc_time(UtcTime time, UtcZone zone) {
  using namespace std::chrono;
  // floor rather than truncation keeps instants before the epoch on the earlier day with a
  // non-negative time of day.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // For example, 120000000 ns is written ".120", 120500000 ns is written ".120500", 1500 ns is
  // written ".000001500", and 0 adds no fraction.
  const auto nanos = (time - floor<seconds>(time)).count();
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  out += zone == UtcZone::Letter ? "Z" : "+00:00";
  return out;
}

namespace {

std::string premature_end() { return "premature end of input"; }
std::string invalid_character() { return "input contains invalid characters"; }
std::string out_of_range() { return "input is out of range"; }

// A forward-only reader; peek() may be called only when at_end() is false.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Exactly `count` decimal digits.
  std::expected<int, std::string> digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return std::unexpected(premature_end());
      char c = peek();
      if (c < '0' || c > '9') return std::unexpected(invalid_character());
      value = value * 10 + (c - '0');
      advance();
    }
    return value;
  }

  // Consumes exactly one character, which must be one of choices.
  std::expected<void, std::string> expect(std::string_view choices) {
    if (at_end()) return std::unexpected(premature_end());
    if (choices.find(peek()) == std::string_view::npos) return std::unexpected(invalid_character());
    advance();
    return {};
  }

 private:
  std::string_view text_;
  std::size_t pos_{0};
};

}  // namespace

std::expected<Rfc3339Instant, std::string> read_rfc3339(std::string_view text, Rfc3339Reading reading) {
  using namespace std::chrono;
  const bool lenient = reading == Rfc3339Reading::Lenient;
  Cursor in(text);
  // Fixed widths limit the year to four digits and every other field to two.
  auto year = in.digits(4);
  if (!year) return std::unexpected(year.error());
  if (auto sep = in.expect("-"); !sep) return std::unexpected(sep.error());
  auto month = in.digits(2);
  if (!month) return std::unexpected(month.error());
  if (auto sep = in.expect("-"); !sep) return std::unexpected(sep.error());
  auto day = in.digits(2);
  if (!day) return std::unexpected(day.error());
  // Only the lenient reading accepts a space between date and time.
  if (auto sep = in.expect(lenient ? "Tt " : "Tt"); !sep) return std::unexpected(sep.error());
  auto hour = in.digits(2);
  if (!hour) return std::unexpected(hour.error());
  if (auto sep = in.expect(":"); !sep) return std::unexpected(sep.error());
  auto minute = in.digits(2);
  if (!minute) return std::unexpected(minute.error());
  if (auto sep = in.expect(":"); !sep) return std::unexpected(sep.error());
  auto second = in.digits(2);
  if (!second) return std::unexpected(second.error());

  std::uint32_t nanos = 0;
  if (!in.at_end() && in.peek() == '.') {
    in.advance();
    int count = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      // The strict reading fails on a tenth digit. The lenient reading consumes all the digits but
      // keeps the first nine, which truncates the value.
      if (count == 9 && !lenient) return std::unexpected(invalid_character());
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      ++count;
      in.advance();
    }
    if (count == 0) {
      if (in.at_end()) return std::unexpected(premature_end());
      return std::unexpected(invalid_character());
    }
    // Scales the fraction to nanoseconds: ".5" has count 1, giving 5 × 10^8 = 500000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  // A zone is mandatory, so text ending right after the seconds or fraction is a premature end.
  if (in.at_end()) return std::unexpected(premature_end());
  int offset_seconds = 0;
  char zone = in.peek();
  if (zone == 'Z' || zone == 'z') {
    in.advance();
  } else if (zone == '+' || zone == '-') {
    in.advance();
    auto offset_hours = in.digits(2);
    if (!offset_hours) return std::unexpected(offset_hours.error());
    if (auto sep = in.expect(":"); !sep) return std::unexpected(sep.error());
    auto offset_minutes = in.digits(2);
    if (!offset_minutes) return std::unexpected(offset_minutes.error());
    if (*offset_hours > 23 || *offset_minutes > 59) return std::unexpected(out_of_range());
    // For example, "+05:30" gives 19800 seconds. They are subtracted below, so 10:00+05:30 becomes
    // 04:30 UTC.
    offset_seconds = (*offset_hours * 60 + *offset_minutes) * 60;
    if (zone == '-') offset_seconds = -offset_seconds;
  } else {
    return std::unexpected(invalid_character());
  }
  if (!in.at_end()) return std::unexpected(std::string("trailing input"));

  year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                      std::chrono::day{static_cast<unsigned>(*day)}};
  // Range checks come after the whole syntax has been read, so a syntax error is reported before a
  // bad value. date.ok() rejects dates such as 02-30.
  const int last_second = lenient ? 60 : 59;
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > last_second) {
    return std::unexpected(out_of_range());
  }
  // A leap second is the last second of its minute stretched; Unix time has no number for it.
  int whole_second = *second == 60 ? 59 : *second;
  // For example, 1970-01-02T00:00:00+01:00 gives 1 × 86400 − 3600 = 82800.
  std::int64_t seconds = sys_days{date}.time_since_epoch().count() * std::int64_t{86400} +
                         std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 + whole_second -
                         offset_seconds;
  return Rfc3339Instant{seconds, nanos};
}

std::optional<UtcTime> parse_utc_time(std::string_view text) {
  // Only the strict form is accepted, and the error message is dropped.
  const auto instant = read_rfc3339(text, Rfc3339Reading::Strict);
  if (!instant) return std::nullopt;
  return UtcTime{std::chrono::seconds{instant->unix_seconds}} + std::chrono::nanoseconds{instant->nanoseconds};
}

}  // namespace kestrelyn::ipc
