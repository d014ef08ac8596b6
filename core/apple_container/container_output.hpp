/*
 * Declares the tool's container JSON as structs, and the functions that map them to engine
 * records. The Ac structs follow the tool's nesting: a container holds a configuration and a
 * status, and the configuration holds the image, ports, init process and platform. The RecordDecl
 * specialisations at the end bind each field to its camelCase JSON key for the ipc codec that
 * read_containers relies on. Each field is marked required, defaulted or optional_defaulted_null,
 * and that marking sets how the codec treats its key.
 */
#pragma once
// What the tool prints for containers (`container list --format json`, `container inspect`)
// and the engine records an Apple host answers in their place: the Engine API's
// ContainerSummary and ContainerInspectResponse, members the tool cannot supply left out.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/apple_container/error.hpp"
#include "core/apple_container/model.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::apple_container::container {

// reference is the image name as the tool shows it. The descriptor's digest becomes the summary's
// ImageID and the inspect document's Image.
struct AcImageDescription {
  std::string reference;
  model::OciDescriptor descriptor;
};

// When host_address is absent, the mapped records carry no IP or HostIp member for that port.
struct AcPublishPort {
  std::optional<std::string> host_address;
  // Both port numbers are required keys in the tool's JSON, so the zero defaults hold only for a
  // value built outside the codec.
  std::uint16_t host_port{0};
  std::uint16_t container_port{0};
  std::string proto;  // empty means tcp
};

// The executable and its arguments are kept apart. The summary joins them into Command, and
// inspect puts the executable first in Config.Cmd.
struct AcProcess {
  std::string executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::optional<std::string> working_directory;
  std::optional<bool> terminal;
};

// id and image are the only required keys. labels and publishedPorts fall back to empty, and the
// three optionals stay unset when their key is missing.
struct AcContainerConfig {
  std::string id;  // also the container's name
  AcImageDescription image;
  std::map<std::string, std::string> labels;
  std::vector<AcPublishPort> published_ports;
  std::optional<AcProcess> init_process;
  std::optional<model::OciPlatform> platform;
  std::optional<std::string> creation_date;  // RFC 3339
};

// The state text is kept as the tool printed it; the mapping to engine words is done only by
// state_words in the implementation.
struct AcContainerStatus {
  std::string state;  // "running", "stopping", "stopped"; anything else: created, never ran
  std::optional<std::string> started_date;
};

// Both halves are required keys, so an entry that lacks either one fails the whole read.
struct AcContainer {
  AcContainerConfig configuration;
  AcContainerStatus status;
};

// Expects a JSON array of containers. Any decode failure comes back as an AppleContainerError
// instead of an empty list.
std::expected<std::vector<AcContainer>, error::AppleContainerError> read_containers(std::string_view output);

// Neither mapper can fail. Members the tool left out are omitted or take their defaults in the
// record.
ipc::Json map_summary(const AcContainer& container);
ipc::Json map_inspect(const AcContainer& container);

// Every listed container as a summary, in the tool's order.
std::expected<ipc::Json, error::AppleContainerError> parse_list(std::string_view output);
// The first listed container's inspect document; none for an empty array.
std::expected<std::optional<ipc::Json>, error::AppleContainerError> parse_inspect(std::string_view output);

}  // namespace kestrelyn::apple_container::container

namespace kestrelyn::ipc {

// Each specialisation gives the codec a record name, an empty doc, and a fields tuple that pairs
// JSON keys with members.
template <>
struct RecordDecl<apple_container::container::AcImageDescription> {
  using R = apple_container::container::AcImageDescription;
  static constexpr std::string_view name = "AcImageDescription";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("reference", &R::reference), defaulted("descriptor", &R::descriptor));
  }
};

template <>
struct RecordDecl<apple_container::container::AcPublishPort> {
  using R = apple_container::container::AcPublishPort;
  static constexpr std::string_view name = "AcPublishPort";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // hostPort and containerPort are the only required keys of a port.
    return std::make_tuple(optional_defaulted_null("hostAddress", &R::host_address),
                           required("hostPort", &R::host_port), required("containerPort", &R::container_port),
                           defaulted("proto", &R::proto));
  }
};

template <>
struct RecordDecl<apple_container::container::AcProcess> {
  using R = apple_container::container::AcProcess;
  static constexpr std::string_view name = "AcProcess";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("executable", &R::executable), defaulted("arguments", &R::arguments),
                           defaulted("environment", &R::environment),
                           optional_defaulted_null("workingDirectory", &R::working_directory),
                           optional_defaulted_null("terminal", &R::terminal));
  }
};

template <>
struct RecordDecl<apple_container::container::AcContainerConfig> {
  using R = apple_container::container::AcContainerConfig;
  static constexpr std::string_view name = "AcContainerConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Of the configuration's keys, only id and image are required.
    return std::make_tuple(required("id", &R::id), required("image", &R::image), defaulted("labels", &R::labels),
                           defaulted("publishedPorts", &R::published_ports),
                           optional_defaulted_null("initProcess", &R::init_process),
                           optional_defaulted_null("platform", &R::platform),
                           optional_defaulted_null("creationDate", &R::creation_date));
  }
};

template <>
struct RecordDecl<apple_container::container::AcContainerStatus> {
  using R = apple_container::container::AcContainerStatus;
  static constexpr std::string_view name = "AcContainerStatus";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // state defaults to empty when it is missing, and state_words reads that as created.
    return std::make_tuple(defaulted("state", &R::state), optional_defaulted_null("startedDate", &R::started_date));
  }
};

template <>
struct RecordDecl<apple_container::container::AcContainer> {
  using R = apple_container::container::AcContainer;
  static constexpr std::string_view name = "AcContainer";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // The top-level keys are "configuration" and "status", and both must be present.
    return std::make_tuple(required("configuration", &R::configuration), required("status", &R::status));
  }
};

}  // namespace kestrelyn::ipc
