// Silence windows: how a window is read (with the exact refusals a user sees on save) and when
// it silences a rule, past midnight and on listed weekdays included.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alerts/silence.hpp"
#include "ipc-types/codec/codec.hpp"

namespace {

namespace alerts = kestrelyn::alerts;
namespace ipc = kestrelyn::ipc;
using std::chrono::weekday;

// Parses the JSON text into windows; a parse failure is recorded as a test failure with the text
// and the error, and an empty list is returned so the caller still runs.
std::vector<ipc::SilenceWindow> windows(const std::string& json) {
  auto read = ipc::from_text<std::vector<ipc::SilenceWindow>>(json);
  EXPECT_TRUE(read) << json << ": " << (read ? "" : read.error());
  return read.value_or(std::vector<ipc::SilenceWindow>{});
}

// Builds the local time the rules see, as a weekday and a minute of the day; at(Monday, 23, 59)
// gives 23 * 60 + 59 = 1439.
alerts::LocalDateTime at(weekday day, unsigned hour, unsigned minute) { return {day, hour * 60 + minute}; }

TEST(SilenceWindows, ValidationReportsTheFirstFaultWithItsText) {
  struct Case {
    std::string windows;
    std::string error;  // empty: valid
  };
  // Each case expects acceptance or the exact error text. A numeric "start" is range-checked under
  // the name "start", not "startMinutes". "24:00" and "07:60" fail the HH:MM shape rather than a
  // number parse. A leading sign or space in the hour is refused, though day names are trimmed and
  // matched without regard to case.
  const Case cases[] = {
      {R"([])", ""},
      {R"([{"start":"7:5","end":"07:30"}])", ""},
      {R"([{"startMinutes":0,"endMinutes":1439,"days":[0,7,"  MON "]}])", ""},
      {R"([{"startMinutes":1440,"endMinutes":1}])", "silence window startMinutes must be between 0 and 1439 minutes"},
      {R"([{"start":1440,"end":1}])", "silence window start must be between 0 and 1439 minutes"},
      {R"([{"start":"00:00","endMinutes":-1}])", "silence window endMinutes must be between 0 and 1439 minutes"},
      {R"([{"start":"24:00","end":"01:00"}])", "silence window start must be HH:MM"},
      {R"([{"start":"07:30:00","end":"01:00"}])", "silence window start must be HH:MM"},
      {R"([{"start":"0730","end":"01:00"}])", "silence window start must be HH:MM"},
      {R"([{"start":"07:60","end":"01:00"}])", "silence window start must be HH:MM"},
      {R"([{"start":":30","end":"01:00"}])",
       "silence window start hour is invalid: cannot parse integer from empty string"},
      {R"([{"start":" 7:30","end":"01:00"}])", "silence window start hour is invalid: invalid digit found in string"},
      {R"([{"start":"7:x","end":"01:00"}])", "silence window start minute is invalid: invalid digit found in string"},
      {R"([{"start":"99999999999:00","end":"01:00"}])",
       "silence window start hour is invalid: number too large to fit in target type"},
      {R"([{"start":"01:00","end":"+:00"}])", "silence window end hour is invalid: invalid digit found in string"},
      {R"([{"start":"01:00"}])", "Silence window is missing end or endMinutes"},
      // The start is looked at before the end, the end before the days.
      {R"([{"end":"xx","days":["mo"]}])", "Silence window is missing start or startMinutes"},
      {R"([{"start":"01:00","end":"02:00","days":["mo"]}])", "Unsupported silence window weekday: mo"},
      {R"([{"start":"01:00","end":"02:00","weekdays":[8]}])", "Unsupported silence window weekday number: 8"},
      {R"([{"start":"01:00","end":"02:00"},{"start":"x","end":"02:00"}])",
       "silence window start hour is invalid: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto checked = alerts::validate_silence_windows(windows(c.windows));
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.windows << ": " << (checked ? "" : checked.error().text);
    } else {
      // ASSERT ends the whole test on the first case that wrongly passes, so later cases go
      // unchecked after that.
      ASSERT_FALSE(checked) << c.windows;
      // Every refusal is of the Validation kind, whichever field it names.
      EXPECT_EQ(checked.error().kind, alerts::AlertErrorKind::Validation);
      EXPECT_EQ(checked.error().text, c.error) << c.windows;
    }
  }
}

TEST(SilenceWindows, MinutesWinOverTimeTextsAndNamesReadEveryAcceptedSpelling) {
  // "startMinutes" 60 is taken over "start" "05:00", and "7:5" reads as 7 * 60 + 5 = 425.
  auto read = windows(R"([{"startMinutes":60,"start":"05:00","end":"7:5",
                           "weekdays":["Tues","THURS","sat"],"days":[0,"friday"]}])");
  auto normal = alerts::normalize_silence_window(read.front());
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->start_minute, 60u);
  EXPECT_EQ(normal->end_minute, 425u);
  // Names and numbers from both "weekdays" and "days" end up in one set, with Sunday as 0: Tues 2,
  // THURS 4, friday 5, sat 6 and the number 0.
  EXPECT_EQ(normal->days, (alerts::Weekdays{0, 2, 4, 5, 6}));
}

TEST(SilenceWindows, DecideFromTheLocalMinuteAndWeekday) {
  using namespace std::chrono;
  struct Case {
    std::string windows;
    alerts::LocalDateTime now;
    bool silenced;
  };
  // The end comes before the start, so the window runs past midnight and its tail belongs to the
  // listed day. Saturday before 06:00 is silenced. Friday before 06:00 is not, unless Thursday is
  // listed too. The end minute itself is not silenced.
  const std::string overnight_friday = R"([{"start":"22:00","end":"06:00","weekdays":["fri"]}])";
  // Equal start and end, such as 00:00 to 00:00, silence the whole listed day. 0 to 1439 leaves
  // minute 1439 out because the end is exclusive. 09:00 to 17:00 silences 9:00 but not 17:00.
  const Case cases[] = {
      {R"([])", at(Monday, 12, 0), false},
      {overnight_friday, at(Friday, 23, 30), true},
      {overnight_friday, at(Saturday, 5, 59), true},
      {overnight_friday, at(Saturday, 6, 0), false},
      {overnight_friday, at(Friday, 5, 0), false},
      {R"([{"start":"22:00","end":"06:00","weekdays":["fri","thu"]}])", at(Friday, 5, 0), true},
      {R"([{"start":"22:00","end":"06:00"}])", at(Tuesday, 3, 0), true},
      {R"([{"start":"22:00","end":"06:00"}])", at(Tuesday, 12, 0), false},
      // Sunday's window runs into Monday morning.
      {R"([{"start":"23:00","end":"01:00","days":[7]}])", at(Monday, 0, 30), true},
      {R"([{"start":"00:00","end":"00:00"}])", at(Wednesday, 13, 37), true},
      {R"([{"start":"00:00","end":"00:00","days":["sun"]}])", at(Sunday, 23, 59), true},
      {R"([{"start":"00:00","end":"00:00","days":["sun"]}])", at(Monday, 0, 0), false},
      {R"([{"startMinutes":0,"endMinutes":1439}])", at(Monday, 23, 58), true},
      {R"([{"startMinutes":0,"endMinutes":1439}])", at(Monday, 23, 59), false},
      {R"([{"start":"09:00","end":"17:00"}])", at(Monday, 17, 0), false},
      {R"([{"start":"09:00","end":"17:00"}])", at(Monday, 9, 0), true},
      // A window that does not read is passed over; the others still count.
      {R"([{"start":"09:00"},{"start":"10:00","end":"11:00"}])", at(Monday, 10, 15), true},
      {R"([{"start":"09:00"}])", at(Monday, 9, 30), false},
  };
  for (const auto& c : cases) {
    // A default rule record with only its windows set, so nothing but the windows decides the
    // answer.
    ipc::AlertRuleRecord rule;
    rule.silence_windows = windows(c.windows);
    // On failure the message prints the weekday with Sunday as 0, and the minute of the day.
    EXPECT_EQ(alerts::is_silenced(rule, c.now), c.silenced)
        << c.windows << " on day " << c.now.weekday.c_encoding() << " minute " << c.now.minute_of_day;
  }
}

}  // namespace
