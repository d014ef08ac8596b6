#pragma once
// A host port binding as the engine reports and takes it; the backup preview writes these and
// the restore parameters read them back.

#include <cstdint>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// A fresh "tcp" on each call: the engine's own default when a binding names no protocol.
inline std::string default_port_mapping_protocol() { return "tcp"; }

struct PortMapping {
  std::string host_ip{};  // empty: bound to every address
  std::uint16_t host_port{};
  std::uint16_t container_port{};
  std::string protocol = default_port_mapping_protocol();
  friend bool operator==(const PortMapping&, const PortMapping&) = default;
};

template <>
struct RecordDecl<PortMapping> {
  static constexpr std::string_view name = "PortMapping";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        defaulted("hostIp", &PortMapping::host_ip),
        required("hostPort", &PortMapping::host_port),
        required("containerPort", &PortMapping::container_port),
        defaulted("protocol", &PortMapping::protocol, "", &default_port_mapping_protocol));
  }
};

}  // namespace kestrelyn::ipc
