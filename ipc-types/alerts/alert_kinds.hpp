/*
 * Maps each alert enumeration to its wire strings through an EnumDecl table, which the codec uses
 * to write, read and describe the values. The scoped enums carry no strings of their own.
 */
#pragma once
// What fires an alert rule, which containers it watches, and how severe its alerts are. The wire
// strings are also what the alert tables store.

#include <array>
#include <string_view>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

enum class AlertRuleKind { ContainerExitNonZero, HealthUnhealthy, ResourceThreshold, RestartBurst };

enum class AlertScope { AllContainers, ComposeProject, ContainerIds };

enum class AlertSeverity { Info, Warning, Critical };

// The alert tables store these strings, so changing one would stop matching rows stored under the
// old string.
template <>
struct EnumDecl<AlertRuleKind> {
  static constexpr std::string_view name = "AlertRuleKind";
  static constexpr std::string_view doc = "";
  // Pairs follow enumerator declaration order, as EnumDecl expects; e.g. ResourceThreshold travels
  // and is stored as "resource_threshold".
  static constexpr std::array values = {
      std::pair{AlertRuleKind::ContainerExitNonZero, std::string_view{"container_exit_non_zero"}},
      std::pair{AlertRuleKind::HealthUnhealthy, std::string_view{"health_unhealthy"}},
      std::pair{AlertRuleKind::ResourceThreshold, std::string_view{"resource_threshold"}},
      std::pair{AlertRuleKind::RestartBurst, std::string_view{"restart_burst"}},
  };
};

// Same form as the rule-kind table: enumerator order, snake_case strings.
template <>
struct EnumDecl<AlertScope> {
  static constexpr std::string_view name = "AlertScope";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{AlertScope::AllContainers, std::string_view{"all_containers"}},
      std::pair{AlertScope::ComposeProject, std::string_view{"compose_project"}},
      std::pair{AlertScope::ContainerIds, std::string_view{"container_ids"}},
  };
};

template <>
struct EnumDecl<AlertSeverity> {
  static constexpr std::string_view name = "AlertSeverity";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{AlertSeverity::Info, std::string_view{"info"}},
      std::pair{AlertSeverity::Warning, std::string_view{"warning"}},
      std::pair{AlertSeverity::Critical, std::string_view{"critical"}},
  };
};

}  // namespace kestrelyn::ipc
