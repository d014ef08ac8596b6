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
  // Db only: the database itself failed (locked, unreadable, a statement refused), as opposed
  // to a host that is missing or whose row holds values we cannot use. Only the latter reads
  // as an unknown host.
  bool database_failure{false};

  static HostResolveError db(std::string text) { return {HostResolveErrorKind::Db, std::move(text), false}; }
  static HostResolveError db_failure(std::string text) {
    return {HostResolveErrorKind::Db, std::move(text), true};
  }
  static HostResolveError docker(std::string text) { return {HostResolveErrorKind::Docker, std::move(text), false}; }
  static HostResolveError other(std::string text) { return {HostResolveErrorKind::Other, std::move(text), false}; }

  friend bool operator==(const HostResolveError&, const HostResolveError&) = default;
};

// "db: {}", "docker: {}", or the text alone.
std::string describe(const HostResolveError& error);

error::CoreError to_core_error(const HostResolveError& error);

}  // namespace kestrelyn::host_resolver
