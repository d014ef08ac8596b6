/*
 * Constructs `CoreError` values of each kind and renders them. `describe` gives display text, with
 * a prefix only for `InvalidParam` and `NotFound`. `debug_describe` gives the kind name with
 * quoted text. `error_source` yields a source only for the Docker and Io kinds. Of the factories,
 * only `docker` takes a source; `io` keeps the `std::error_code` and uses its message as text.
 */
#include "core/error/core_error.hpp"

#include <utility>

namespace kestrelyn::error {

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped. Example: a"b becomes "a\"b" with surrounding
    // quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

CoreError CoreError::docker(std::string display, std::optional<std::string> source) {
  return {CoreErrorKind::Docker, std::move(display), std::move(source), {}};
}

CoreError CoreError::host_resolve(std::string text) {
  return {CoreErrorKind::HostResolve, std::move(text), std::nullopt, {}};
}

CoreError CoreError::invalid_param(std::string text) {
  return {CoreErrorKind::InvalidParam, std::move(text), std::nullopt, {}};
}

CoreError CoreError::not_found(std::string text) {
  return {CoreErrorKind::NotFound, std::move(text), std::nullopt, {}};
}

CoreError CoreError::io(std::error_code code) {
  // The text is the code's own message; the code itself is kept in the last member.
  return {CoreErrorKind::Io, code.message(), std::nullopt, code};
}

CoreError CoreError::other(std::string text) {
  return {CoreErrorKind::Other, std::move(text), std::nullopt, {}};
}

std::string_view kind_name(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::Docker: return "Docker";
    case CoreErrorKind::HostResolve: return "HostResolve";
    case CoreErrorKind::InvalidParam: return "InvalidParam";
    case CoreErrorKind::NotFound: return "NotFound";
    case CoreErrorKind::Io: return "Io";
    case CoreErrorKind::Other: return "Other";
  }
  // This is reached only for a value outside the enumerators.
  return "Other";
}

std::string describe(const CoreError& error) {
  switch (error.kind) {
    case CoreErrorKind::InvalidParam: return "invalid param: " + error.text;
    case CoreErrorKind::NotFound: return "not found: " + error.text;
    case CoreErrorKind::Docker:
    case CoreErrorKind::HostResolve:
    case CoreErrorKind::Io:
    case CoreErrorKind::Other: return error.text;
  }
  return error.text;
}

std::string debug_describe(const CoreError& error) {
  // Example: a `NotFound` error with text x gives NotFound("x").
  return std::string(kind_name(error.kind)) + "(" + quoted(error.text) + ")";
}

std::optional<std::string> error_source(const CoreError& error) {
  // Other kinds report no source, even if one was stored.
  if (error.kind == CoreErrorKind::Docker || error.kind == CoreErrorKind::Io) return error.source;
  return std::nullopt;
}

CoreError to_core_error(std::error_code io_error) { return CoreError::io(io_error); }

}  // namespace kestrelyn::error
