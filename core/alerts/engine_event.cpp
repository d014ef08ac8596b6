/*
 * Reads an engine event's JSON into an EngineEvent one member at a time. Each member is looked up
 * and type-checked before it is read, so a missing or wrongly typed member leaves its field empty
 * or unset and does not fail the event.
 */
#include "core/alerts/engine_event.hpp"

#include <nlohmann/json.hpp>

namespace kestrelyn::alerts {

namespace {

std::optional<std::string> text_member(const ipc::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::int64_t> integer_member(const ipc::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // Only integer JSON numbers count, so a value such as 1.5 for "time" leaves the field unset.
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

EngineEvent engine_event_from_json(const ipc::Json& message) {
  EngineEvent event;
  // A non-object message yields the default event with an empty type, which handle_event then
  // skips as not a container event.
  if (!message.is_object()) return event;
  event.type = text_member(message, "Type").value_or("");
  event.action = text_member(message, "Action");
  event.time = integer_member(message, "time");
  event.time_nano = integer_member(message, "timeNano");
  auto actor = message.find("Actor");
  if (actor != message.end() && actor->is_object()) {
    event.actor_id = text_member(*actor, "ID");
    auto attributes = actor->find("Attributes");
    if (attributes != actor->end() && attributes->is_object()) {
      for (const auto& [key, value] : attributes->items()) {
        // Attribute values that are not strings are dropped one by one, and the rest are kept.
        if (value.is_string()) event.attributes.emplace(key, value.get<std::string>());
      }
    }
  }
  return event;
}

}  // namespace kestrelyn::alerts
