#pragma once
// The error of turning a host id into an engine connection. The kind decides what a caller
// sees: Db reads as an unknown host at the procedure edge, the others as internal errors.

#include <string>

#include "core/error/core_error.hpp"

namespace kestrelyn::host_resolver {

enum class HostResolveErrorKind {
  Db,      // missing saved hosts or credentials, faulty saved-host data
  Docker,  // the engine cannot be reached
  Other,   // local settings, home directory, credential decoding
};

struct HostResolveError {
  HostResolveErrorKind kind{HostResolveErrorKind::Other};
  std::string text;

  static HostResolveError db(std::string text) { return {HostResolveErrorKind::Db, std::move(text)}; }
  static HostResolveError docker(std::string text) { return {HostResolveErrorKind::Docker, std::move(text)}; }
  static HostResolveError other(std::string text) { return {HostResolveErrorKind::Other, std::move(text)}; }

  friend bool operator==(const HostResolveError&, const HostResolveError&) = default;
};

// "db: {}", "docker: {}", or the text alone.
std::string describe(const HostResolveError& error);

error::CoreError to_core_error(const HostResolveError& error);

}  // namespace kestrelyn::host_resolver
