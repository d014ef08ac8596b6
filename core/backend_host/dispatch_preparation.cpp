/*
 * Implements the checks that run before a handler. A header value is screened byte by byte and
 * turned into a host selection, the selection is matched against the row's host binding, and a
 * destructive call's confirm flag is tested.
 */
#include "core/backend_host/dispatch_preparation.hpp"

#include <algorithm>
#include <utility>

namespace kestrelyn::backend_host {

bool is_visible_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    // The cast to unsigned char makes bytes 0x80 and above compare as large values, so they fail
    // along with control bytes other than tab. An empty value passes, because all_of is true on an
    // empty range.
    const auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

DispatchHostSelection DispatchHostSelection::from_header(
    std::optional<std::string_view> first_value) {
  // A value with any rejected byte yields the same selection as a missing header.
  if (!first_value || !is_visible_header_text(*first_value)) return {};
  return {std::string(*first_value)};
}

std::expected<std::optional<std::string>, DispatchError> validate_host_selection(
    const IpcRegistration& registration, const DispatchHostSelection& selection) {
  switch (registration.host_binding) {
    case HostBinding::Required:
      if (!selection.host) return std::unexpected(DispatchError::unknown_host());
      return selection.host;
    case HostBinding::Optional:
      if (!selection.host) return std::string(kLocalHost);
      return selection.host;
    case HostBinding::None:
      if (selection.host) return std::unexpected(DispatchError::host_not_allowed());
      return std::nullopt;
  }
  // Reached only for a binding outside the enumerators, since every case above returns.
  return std::unexpected(DispatchError::internal("unknown host binding"));
}

std::expected<void, DispatchError> require_confirm(bool confirm) {
  if (confirm) return {};
  return std::unexpected(DispatchError::bad_request("destructive requests require confirm=true"));
}

}  // namespace kestrelyn::backend_host
