/*
 * Turns a ForwardError into its display text and, separately, into its underlying cause, both
 * chosen by the error's kind.
 */
#include "forward/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::forward::error {

std::string describe(const ForwardError& error) {
  // Fixed kinds ignore text; IOError, LocalSocketNotAvailable and SSHError prefix it, and
  // GeneralError shows it bare. For example, io("broken pipe") displays "IO error: broken pipe".
  switch (error.kind) {
    case ForwardErrorKind::AuthenticationFailed: return "Authentication failed";
    case ForwardErrorKind::ConnectionFailed: return "Connection failed";
    case ForwardErrorKind::ConnectionRefused: return "Connection refused";
    case ForwardErrorKind::ChannelOpenFailed: return "Failed to open channel";
    case ForwardErrorKind::ConnectionTimeout: return "Connection timed out";
    case ForwardErrorKind::IOError: return "IO error: " + error.text;
    case ForwardErrorKind::LocalSocketNotAvailable: return "Local socket not available: " + error.text;
    case ForwardErrorKind::HostKeyUntrusted:
      return fmt::format("untrusted ssh host key: {} {}", error.actual.algorithm, error.actual.fingerprint);
    // The stored key is shown before the presented one, following the expected and actual fields.
    case ForwardErrorKind::HostKeyMismatch:
      return fmt::format("ssh host key mismatch: expected {} {}, got {} {}", error.expected.algorithm,
                         error.expected.fingerprint, error.actual.algorithm, error.actual.fingerprint);
    case ForwardErrorKind::SSHError: return "SSH error: " + error.text;
    case ForwardErrorKind::GeneralError: return error.text;
  }
  // Reached only for a kind value outside the enumerators; the text is returned as it is.
  return error.text;
}

std::optional<std::string> cause(const ForwardError& error) {
  switch (error.kind) {
    case ForwardErrorKind::IOError:
    case ForwardErrorKind::SSHError:
      return error.text;
    case ForwardErrorKind::GeneralError:
      // An empty source counts as no cause, so general("msg") has none.
      if (error.source.empty()) return std::nullopt;
      return error.source;
    default:
      return std::nullopt;
  }
}

}  // namespace kestrelyn::forward::error
