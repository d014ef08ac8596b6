/*
 * Turns a saved-host failure into its display text: only NotFound wraps the host id in words,
 * every other kind shows its text unchanged.
 */
#include "core/host_crud/error.hpp"

namespace kestrelyn::host_crud {

std::string describe(const HostCrudError& error) {
  switch (error.kind) {
    case HostCrudErrorKind::NotFound: return "host " + error.text + " not found";
    case HostCrudErrorKind::InvalidInput:
    case HostCrudErrorKind::Db:
    case HostCrudErrorKind::Resolve: return error.text;
  }
  return error.text;
}

}  // namespace kestrelyn::host_crud
