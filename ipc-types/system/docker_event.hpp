#pragma once
// Payload of each `monitor_events` data frame: one engine event.

#include <map>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct DockerEventActor {
  std::string id;
  std::map<std::string, std::string> attributes;  // the engine's, unchanged; empty when none
  friend bool operator==(const DockerEventActor&, const DockerEventActor&) = default;
};

struct DockerEvent {
  std::string timestamp;  // RFC 3339 in UTC, offset written as +00:00
  std::string type;       // the engine's object type; empty when it gave none
  std::string action;
  DockerEventActor actor;
  std::optional<std::string> scope;
  friend bool operator==(const DockerEvent&, const DockerEvent&) = default;
};

template <>
struct RecordDecl<DockerEventActor> {
  static constexpr std::string_view name = "DockerEventActor";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("id", &DockerEventActor::id),
                           required("attributes", &DockerEventActor::attributes));
  }
};

template <>
struct RecordDecl<DockerEvent> {
  static constexpr std::string_view name = "DockerEvent";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("timestamp", &DockerEvent::timestamp),
                           required("type", &DockerEvent::type),
                           required("action", &DockerEvent::action),
                           required("actor", &DockerEvent::actor),
                           optional_null("scope", &DockerEvent::scope));
  }
};

}  // namespace kestrelyn::ipc
