#pragma once
// Parameters of `deploy_compose_stack`: a whole compose file sent as text.

#include <map>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct DeployComposeStackParams {
  std::string compose_content;
  std::string project_name;
  std::map<std::string, std::string> env_vars;  // required, though it may be empty
  friend bool operator==(const DeployComposeStackParams&, const DeployComposeStackParams&) = default;
};

template <>
struct RecordDecl<DeployComposeStackParams> {
  using P = DeployComposeStackParams;
  static constexpr std::string_view name = "DeployComposeStackParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("composeContent", &P::compose_content),
                           required("projectName", &P::project_name),
                           required("envVars", &P::env_vars));
  }
};

}  // namespace kestrelyn::ipc
