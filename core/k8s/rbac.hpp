#pragma once
// Roles, role bindings, cluster roles and cluster role bindings. Cluster-scoped objects show a
// null namespace; each role row carries a one-line summary of its rules.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/config_views.hpp"

namespace kestrelyn::k8s::rbac {

using Namespace = std::optional<std::string>;

// "get,list pods,deployments [apiGroups: core,apps] + non-resource /healthz"; "*" stands for
// no verbs or no target.
std::string format_single_rule_summary(const Json& rule);
// The rules' summaries joined with "; "; "" without rules.
std::string format_rule_summary(const Json* rules);
std::vector<ipc::PolicyRule> convert_rules(const Json* rules);
std::vector<ipc::K8sSubject> convert_subjects(const Json* subjects);
ipc::RoleSummary role_to_summary(const Json& role);
ipc::RoleSummary cluster_role_to_summary(const Json& role);
ipc::RoleBindingSummary role_binding_to_summary(const Json& binding);
ipc::RoleBindingSummary cluster_role_binding_to_summary(const Json& binding);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleSummary>, error::CoreError>> list_roles(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::RoleDetail, error::CoreError>> get_role(KubeClient client,
                                                                                 std::string namespace_name,
                                                                                 std::string name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleBindingSummary>, error::CoreError>>
list_role_bindings(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::RoleBindingDetail, error::CoreError>> get_role_binding(
    KubeClient client, std::string namespace_name, std::string name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleSummary>, error::CoreError>> list_cluster_roles(
    KubeClient client);
boost::asio::awaitable<std::expected<ipc::RoleDetail, error::CoreError>> get_cluster_role(KubeClient client,
                                                                                         std::string name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleBindingSummary>, error::CoreError>>
list_cluster_role_bindings(KubeClient client);
boost::asio::awaitable<std::expected<ipc::RoleBindingDetail, error::CoreError>> get_cluster_role_binding(
    KubeClient client, std::string name);

}  // namespace kestrelyn::k8s::rbac
