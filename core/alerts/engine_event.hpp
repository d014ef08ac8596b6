#pragma once
// An engine event message as the alert engine reads it: only the members rules look at.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::alerts {

struct EngineEvent {
  std::string type;                       // "Type": "container", "image", …
  std::optional<std::string> action;      // "Action"
  std::optional<std::string> actor_id;    // "Actor"."ID"
  std::map<std::string, std::string> attributes;  // "Actor"."Attributes": labels, and "exitCode" for "die"
  std::optional<std::int64_t> time;       // seconds since the epoch
  std::optional<std::int64_t> time_nano;  // nanoseconds since the epoch

  friend bool operator==(const EngineEvent&, const EngineEvent&) = default;
};

// Members of unexpected types count as absent, attributes that are not text are left out: one
// odd member must not cost the rules the rest of the event.
EngineEvent engine_event_from_json(const ipc::Json& message);

}  // namespace kestrelyn::alerts
