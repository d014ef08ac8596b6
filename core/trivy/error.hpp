#pragma once
// Scan requests refused before a scan starts. Failures of a running scan travel inside its
// stream as error records instead.

#include <string>

#include "core/backend_host/dispatch_error.hpp"

namespace kestrelyn::trivy {

enum class TrivyScanErrorKind { AlreadyRunning, NotInstalled };

struct TrivyScanError {
  TrivyScanErrorKind kind = TrivyScanErrorKind::AlreadyRunning;
};

std::string describe(const TrivyScanError& error);

// AlreadyRunning: 409 "trivy_scan_in_progress"; NotInstalled: 412 "trivy_not_installed".
backend_host::DispatchError to_dispatch_error(const TrivyScanError& error);

}  // namespace kestrelyn::trivy
