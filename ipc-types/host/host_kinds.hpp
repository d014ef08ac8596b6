/*
 * Declares the two enums and ties each enumerator to a lowercase wire string, with the schema doc
 * text kept beside it.
 */
#pragma once
// How a saved host reaches its engine, and how it authenticates over SSH.

#include <array>
#include <string_view>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// A field of this type initialized with {} holds Ssh, the first enumerator.
enum class HostConnectionType { Ssh, Tcp };

// Likewise, {} yields Password here.
enum class HostAuthType { Password, Key };

template <>
struct EnumDecl<HostConnectionType> {
  static constexpr std::string_view name = "HostConnectionType";
  static constexpr std::string_view doc =
      "How a Host reaches its engine. `Ssh` tunnels over the existing SSH port forward with "
      "host-key pinning; `Tcp` connects to `tcp://address:port` directly with no credential "
      "(trusted networks only).";
  // The wire strings are the enumerator names in lowercase: Ssh becomes "ssh" and Tcp becomes
  // "tcp".
  static constexpr std::array values = {
      std::pair{HostConnectionType::Ssh, std::string_view{"ssh"}},
      std::pair{HostConnectionType::Tcp, std::string_view{"tcp"}},
  };
};

template <>
struct EnumDecl<HostAuthType> {
  static constexpr std::string_view name = "HostAuthType";
  static constexpr std::string_view doc =
      "The SSH authentication method. Only meaningful when [`HostConnectionType::Ssh`] is "
      "selected.";
  static constexpr std::array values = {
      std::pair{HostAuthType::Password, std::string_view{"password"}},
      std::pair{HostAuthType::Key, std::string_view{"key"}},
  };
};

}  // namespace kestrelyn::ipc
