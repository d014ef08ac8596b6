/*
 * Builds a tunnel's key from its stored row and renders a key as its four parts joined by colons.
 */
#include "core/tunnel/types.hpp"

namespace kestrelyn::tunnel {

std::string display(const TunnelKey& key) {
  return key.host_id + ":" + key.container_id + ":" + key.host_ip + ":" + std::to_string(key.host_port);
}

TunnelKey key_from_entry(const TunnelStoreEntry& entry) {
  return {entry.host_id, entry.container_id, entry.host_ip, entry.host_port};
}

}  // namespace kestrelyn::tunnel
