#pragma once
// Published ports between the engine's HostConfig.PortBindings and the PortMapping rows of the
// records: shown by the backup preview, and turned back into bindings for a restore.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/port_mapping.hpp"

namespace kestrelyn::backup::ports {

// Trimmed and lower-cased; empty gives "tcp". Unknown protocols pass through.
std::string normalize_port_protocol(std::string_view protocol);

// Sorted by container port, protocol, host port, host address.
std::vector<ipc::PortMapping> preview_port_mappings_from_host_config(const ipc::Json& bindings);

// "port/proto" to its bindings {"HostIp", "HostPort"} in input order; nothing when no mapping
// has both ports.
std::optional<ipc::Json> restore_port_bindings_from_mappings(
    const std::vector<ipc::PortMapping>& mappings);

}  // namespace kestrelyn::backup::ports
