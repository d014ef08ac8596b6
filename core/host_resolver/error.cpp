/*
 * Spells a resolve failure's display text with a "db: " or "docker: " prefix by kind, and wraps
 * that text as the core HostResolve error.
 */
#include "core/host_resolver/error.hpp"

namespace kestrelyn::host_resolver {

std::string describe(const HostResolveError& error) {
  switch (error.kind) {
    case HostResolveErrorKind::Db: return "db: " + error.text;
    case HostResolveErrorKind::Docker: return "docker: " + error.text;
    case HostResolveErrorKind::Other: return error.text;
  }
  return error.text;
}

error::CoreError to_core_error(const HostResolveError& error) {
  return error::CoreError::host_resolve(describe(error));
}

}  // namespace kestrelyn::host_resolver
