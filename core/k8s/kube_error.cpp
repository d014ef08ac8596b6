/*
 * Factories build a KubeError of each kind, with a status and reason only for Api. describe turns
 * any of them into one display line, and kube_error wraps that line in CoreError::other, so the
 * status code does not survive the conversion.
 */
#include "core/k8s/kube_error.hpp"

#include <fmt/format.h>

namespace kestrelyn::k8s {

KubeError KubeError::api(unsigned status, std::string reason, std::string message) {
  return {KubeErrorKind::Api, status, std::move(reason), std::move(message)};
}

KubeError KubeError::invalid_request(std::string message) {
  return {KubeErrorKind::Request, 0, {}, std::move(message)};
}

KubeError KubeError::transport(std::string message) {
  return {KubeErrorKind::Transport, 0, {}, std::move(message)};
}

KubeError KubeError::decode(std::string message) { return {KubeErrorKind::Decode, 0, {}, std::move(message)}; }

KubeError KubeError::cancelled() { return {KubeErrorKind::Cancelled, 0, {}, "request cancelled"}; }

std::string describe(const KubeError& error) {
  switch (error.kind) {
    case KubeErrorKind::Api:
      // Example: status 403, reason Forbidden and message "denied" give "Kubernetes API error 403
      // (Forbidden): denied".
      return fmt::format("Kubernetes API error {} ({}): {}", error.status, error.reason, error.message);
    case KubeErrorKind::Request:
      return "invalid Kubernetes API request: " + error.message;
    case KubeErrorKind::Transport:
      return "Kubernetes API request failed: " + error.message;
    case KubeErrorKind::Decode:
      return "failed to decode Kubernetes API response: " + error.message;
    case KubeErrorKind::Cancelled:
      return error.message;
  }
  // Reached only for a kind value outside the enumerators.
  return error.message;
}

error::CoreError kube_error(const KubeError& error) { return error::CoreError::other(describe(error)); }

}  // namespace kestrelyn::k8s
