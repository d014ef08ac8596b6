/*
 * Each ComposeDispatch alternative is one compose procedure, which dispatch_compose receives by
 * value together with the HostContext. Compose pull is not here because it streams through
 * StreamDispatch::ComposePull.
 */
#pragma once
// The unary compose procedures, run against a resolved host.

#include <variant>

#include "ipc-types/compose/compose_remove_params.hpp"
#include "ipc-types/compose/compose_service_params.hpp"
#include "ipc-types/compose/compose_up_params.hpp"
#include "ipc-types/compose/deploy_compose_stack_params.hpp"

namespace kestrelyn::backend_host {

struct ComposeDispatch {
  // Carries no parameters: the alternative alone picks the procedure.
  struct ListProjects {};
  struct Up {
    ipc::ComposeUpParams params;
  };
  struct Restart {
    ipc::ComposeRestartParams params;
  };
  struct Stop {
    ipc::ComposeStopParams params;
  };
  struct Start {
    ipc::ComposeStartParams params;
  };
  struct Remove {
    ipc::ComposeRemoveParams params;
  };
  struct DeployStack {
    ipc::DeployComposeStackParams params;
  };
  std::variant<ListProjects, Up, Restart, Stop, Start, Remove, DeployStack> value;
};

}  // namespace kestrelyn::backend_host
