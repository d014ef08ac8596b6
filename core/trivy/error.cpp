/*
 * Gives refused scan requests their text and maps them to coded dispatch errors.
 */
#include "core/trivy/error.hpp"

namespace kestrelyn::trivy {

std::string describe(const TrivyScanError& error) {
  switch (error.kind) {
    case TrivyScanErrorKind::AlreadyRunning: return "a trivy scan is already running";
    case TrivyScanErrorKind::NotInstalled: return "trivy is not installed";
  }
  // Reached only for a value outside the enum.
  return "trivy scan refused";
}

backend_host::DispatchError to_dispatch_error(const TrivyScanError& error) {
  if (error.kind == TrivyScanErrorKind::AlreadyRunning) {
    return backend_host::DispatchError::coded("trivy_scan_in_progress", 409, describe(error));
  }
  // Every kind other than AlreadyRunning maps here.
  return backend_host::DispatchError::coded("trivy_not_installed", 412, describe(error));
}

}  // namespace kestrelyn::trivy
