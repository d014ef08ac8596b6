/*
 * Turns an AlertError into its display text: a fixed prefix per kind, followed by its text or its
 * subject. These texts are what to_dispatch_error sends for the Db, Json and host kinds, and what
 * the skipped-rule warnings carry.
 */
#include "core/alerts/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::alerts {

std::string describe(const AlertError& error) {
  switch (error.kind) {
    case AlertErrorKind::Db: return "alert sqlite: " + error.text;
    case AlertErrorKind::Json: return "alert json: " + error.text;
    case AlertErrorKind::Validation: return "alert validation: " + error.text;
    case AlertErrorKind::NotFound: return fmt::format("alert rule {} not found", error.subject);
    case AlertErrorKind::BuiltinProtected:
      // has_no_defaults is set only by not_resettable, for a reset of a rule that is not built in.
      if (error.has_no_defaults) return fmt::format("alert rule {} is not built-in and has no defaults", error.subject);
      return fmt::format("alert rule {} is built-in and cannot be modified", error.subject);
    case AlertErrorKind::HostResolve: return fmt::format("alert host resolve {}: {}", error.subject, error.text);
    case AlertErrorKind::DockerEvents: return fmt::format("alert docker events {}: {}", error.subject, error.text);
    case AlertErrorKind::Other: return "alert error: " + error.text;
  }
  // Reached only for a kind value outside the enumerators.
  return "alert error: " + error.text;
}

}  // namespace kestrelyn::alerts
