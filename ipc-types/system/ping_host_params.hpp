/*
 * Declares the single-field parameters of ping_host and maps address to the required wire key
 * "address".
 */
#pragma once
// Parameters of `ping_host`.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct PingHostParams {
  std::string address;  // host name or address
  friend bool operator==(const PingHostParams&, const PingHostParams&) = default;
};

template <>
struct RecordDecl<PingHostParams> {
  static constexpr std::string_view name = "PingHostParams";
  static constexpr std::string_view doc = "";
  // The address is declared as a plain required string, so this declaration sets no format on it.
  static constexpr auto fields() {
    return std::make_tuple(required("address", &PingHostParams::address));
  }
};

}  // namespace kestrelyn::ipc
