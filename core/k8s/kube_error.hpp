#pragma once
// A failure of the Kubernetes API client. An error answer of the API keeps its status code, so
// views can tell a refusal (403) from every other failure.

#include <optional>
#include <string>

#include "core/error/core_error.hpp"

namespace kestrelyn::k8s {

enum class KubeErrorKind { Api, Request, Transport, Decode, Cancelled };

struct KubeError {
  KubeErrorKind kind{KubeErrorKind::Transport};
  unsigned status{0};  // Api only
  std::string reason;  // Api only: the Status object's reason, else the HTTP status text
  std::string message;

  static KubeError api(unsigned status, std::string reason, std::string message);
  static KubeError invalid_request(std::string message);
  static KubeError transport(std::string message);
  static KubeError decode(std::string message);
  static KubeError cancelled();

  bool is_status(unsigned code) const { return kind == KubeErrorKind::Api && status == code; }
};

// The one display text of a client failure.
std::string describe(const KubeError& error);

// Every view's conversion of a client failure: the display text, nothing added.
error::CoreError kube_error(const KubeError& error);

}  // namespace kestrelyn::k8s
