#pragma once
// A period in which a rule's firings are silenced. A rule's windows are stored as the compact
// text of the whole list, so the written form must read back.
//
// The record takes any combination of keys, an empty object included: whether a window is usable
// (a begin and an end, minutes within a day, known day names) is the alert engine's decision.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// A time of day, as text or as minutes after midnight.
struct SilenceTimeSpec {
  std::variant<std::string, std::int64_t> value;

  friend bool operator==(const SilenceTimeSpec&, const SilenceTimeSpec&) = default;
};

// A day, as a name or as a day number.
struct SilenceDaySpec {
  std::variant<std::string, std::uint8_t> value;

  friend bool operator==(const SilenceDaySpec&, const SilenceDaySpec&) = default;
};

struct SilenceWindow {
  std::optional<SilenceTimeSpec> start;
  std::optional<SilenceTimeSpec> end;
  std::optional<std::int64_t> start_minutes;  // preferred to `start` by the alert engine
  std::optional<std::int64_t> end_minutes;    // preferred to `end`
  std::vector<SilenceDaySpec> weekdays;
  std::vector<SilenceDaySpec> days;  // merged with `weekdays` by the alert engine

  friend bool operator==(const SilenceWindow&, const SilenceWindow&) = default;
};

template <>
struct UnionDecl<SilenceTimeSpec> {
  static constexpr std::string_view name = "SilenceTimeSpec";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::Untagged;
  static constexpr std::string_view tag = "";
  static constexpr std::string_view content = "";
  static constexpr std::array variants = {
      VariantName{"Text", "Text"},
      VariantName{"Minutes", "Minutes"},
  };
};

template <>
struct UnionDecl<SilenceDaySpec> {
  static constexpr std::string_view name = "SilenceDaySpec";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::Untagged;
  static constexpr std::string_view tag = "";
  static constexpr std::string_view content = "";
  static constexpr std::array variants = {
      VariantName{"Text", "Text"},
      VariantName{"Number", "Number"},
  };
};

template <>
struct RecordDecl<SilenceWindow> {
  static constexpr std::string_view name = "SilenceWindow";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = SilenceWindow;
    return std::make_tuple(optional_null("start", &T::start),
                           optional_null("end", &T::end),
                           optional_null("startMinutes", &T::start_minutes),
                           optional_null("endMinutes", &T::end_minutes),
                           defaulted("weekdays", &T::weekdays),
                           defaulted("days", &T::days));
  }
};

}  // namespace kestrelyn::ipc
