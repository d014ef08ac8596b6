#pragma once
// The steps every procedure call shares before its handler runs: which host the request named,
// whether the procedure's host rule accepts that, and whether a destructive call confirmed.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/registry.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::backend_host {

inline constexpr std::string_view kHostHeader = "X-Kestrelyn-Host";

// The host id the request named in its first X-Kestrelyn-Host header. A value holding any byte
// other than tab or 0x20..0x7E counts as no header at all; an empty value is a named, empty id.
struct DispatchHostSelection {
  std::optional<std::string> host;

  static DispatchHostSelection from_header(std::optional<std::string_view> first_value);
  friend bool operator==(const DispatchHostSelection&, const DispatchHostSelection&) = default;
};

// True when every byte is a tab or printable ASCII: the rule for header values we act on.
bool is_visible_header_text(std::string_view value);

// The host id to act on under the row's host rule: the named host, LOCALHOST for an optional
// rule without a header, or none for a procedure that takes no host.
std::expected<std::optional<std::string>, DispatchError> validate_host_selection(
    const IpcRegistration& registration, const DispatchHostSelection& selection);

// False gives the bad request "destructive requests require confirm=true".
std::expected<void, DispatchError> require_confirm(bool confirm);

}  // namespace kestrelyn::backend_host
