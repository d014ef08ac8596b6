#pragma once
// Trivy installation state and removal.

#include <variant>

namespace kestrelyn::backend_host {

struct TrivyDispatch {
  struct Status {};
  struct Remove {};
  std::variant<Status, Remove> value;
};

}  // namespace kestrelyn::backend_host
