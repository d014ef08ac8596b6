#pragma once
// The one shape every unary arm has, and the table that ties each key to its arm. Private to
// the dispatcher; the arms are spread over a few files so no one file instantiates every
// parameters record's reader.

#include <array>
#include <expected>
#include <utility>
#include <variant>
#include <utility>

#include "core/backend_host/dispatch_call.hpp"
#include "core/backend_host/parse_body.hpp"
#include "core/backend_host/requests/alerts.hpp"
#include "core/backend_host/requests/compose.hpp"
#include "core/backend_host/requests/container.hpp"
#include "core/backend_host/requests/host.hpp"
#include "core/backend_host/requests/hub.hpp"
#include "core/backend_host/requests/image.hpp"
#include "core/backend_host/requests/k8s.hpp"
#include "core/backend_host/requests/network.hpp"
#include "core/backend_host/requests/notification.hpp"
#include "core/backend_host/requests/scheduler.hpp"
#include "core/backend_host/requests/system.hpp"
#include "core/backend_host/requests/trivy.hpp"
#include "core/backend_host/requests/tunnel.hpp"
#include "core/backend_host/requests/volume.hpp"
#include "core/backend_host/requests/wsl.hpp"

namespace kestrelyn::backend_host::detail {

// Every family's request, so one coroutine can carry any of them to its handler.
using FamilyRequest =
    std::variant<ContainerDispatch, TunnelDispatch, WslDispatch, ImageDispatch, ComposeDispatch,
                 VolumeDispatch, NetworkDispatch, SystemDispatch, K8sDispatch, HubDispatch,
                 TrivyDispatch, SchedulerDispatch, NotificationDispatch, AlertsDispatch,
                 HostDispatch>;

struct ReadCall {
  FamilyRequest request;
  bool confirm = false;
};

// What differs from arm to arm: the parameters record read from the body and the variant it
// becomes. Everything else runs in one coroutine (dispatch_call.cpp).
using BodyReader = std::expected<ReadCall, DispatchError> (*)(const ipc::Json& body);

// The arms that answer without a family handler of the context.
using DirectArm = std::expected<DispatchOutcome, DispatchError> (*)(
    const BackendExecutionContext& context, const DispatchRequest& request);

struct ArmEntry {
  BodyReader read = nullptr;
  DirectArm direct = nullptr;
};
using ArmTable = std::array<ArmEntry, 154>;

// Each file of arms fills its keys.
void add_engine_arms(ArmTable& arms);      // container, tunnel, WSL and image
void add_resource_arms(ArmTable& arms);    // compose, volume, network and system
void add_k8s_arms(ArmTable& arms);
void add_service_arms(ArmTable& arms);     // registry search, trivy, scheduler, alerts, hosts

// The variant for a procedure, built from what its body read. Variants of records without
// fields carry nothing.
template <class Variant, class Params>
Variant make_variant(Params params) {
  if constexpr (requires { Variant{std::move(params)}; }) {
    return Variant{std::move(params)};
  } else {
    return Variant{};
  }
}

template <class Params, class Family, class Variant>
std::expected<ReadCall, DispatchError> read_call(const ipc::Json& body) {
  auto parsed = parse_body<Params>(body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return ReadCall{Family{make_variant<Variant>(std::move(parsed->params))}, parsed->confirm};
}

template <class Params, class Family, class Variant>
constexpr ArmEntry arm() {
  return {.read = &read_call<Params, Family, Variant>};
}

}  // namespace kestrelyn::backend_host::detail
