#pragma once
// Failures of the saved-host procedures.

#include <string>

namespace kestrelyn::host_crud {

enum class HostCrudErrorKind {
  InvalidInput,  // a validation message
  NotFound,      // the host id that matched no row
  Db,            // the database's own text
  Resolve,       // the display text of a credential-store failure
};

struct HostCrudError {
  HostCrudErrorKind kind{HostCrudErrorKind::Db};
  std::string text;

  friend bool operator==(const HostCrudError&, const HostCrudError&) = default;
};

std::string describe(const HostCrudError& error);

}  // namespace kestrelyn::host_crud
