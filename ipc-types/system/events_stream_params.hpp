#pragma once
// Parameters of the `monitor_events` stream: the engine's own event window and filters, handed
// over unchanged (the engine defines their formats).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct EventsStreamParams {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::map<std::string, std::vector<std::string>>> filters;
  friend bool operator==(const EventsStreamParams&, const EventsStreamParams&) = default;
};

template <>
struct RecordDecl<EventsStreamParams> {
  static constexpr std::string_view name = "EventsStreamParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("since", &EventsStreamParams::since),
                           optional_null("until", &EventsStreamParams::until),
                           optional_null("filters", &EventsStreamParams::filters));
  }
};

}  // namespace kestrelyn::ipc
