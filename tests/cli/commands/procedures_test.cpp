/*
 * Tests the client's table of callable procedures against the daemon's registry. Each client
 * procedure must exist there as callable, with a matching destructive flag and a host-header rule
 * that fits its host binding. A separate table pins when a call sends the host header.
 */
#include "cli/commands/procedures.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/backend_host/registry.hpp"

namespace call = kestrelyn::cli::commands::call;
namespace backend_host = kestrelyn::backend_host;

TEST(Procedures, TableHoldsEachNameOnceAndMatchesExactly) {
  // A set drops duplicates, so equal sizes prove that each name appears once.
  std::set<std::string_view> names(call::client_procedures().begin(), call::client_procedures().end());
  EXPECT_EQ(names.size(), call::client_procedures().size());
  EXPECT_EQ(call::client_procedures().front(), "list_container");
  EXPECT_EQ(call::client_procedures().back(), "trivy_dir");
  for (auto name : {"list_container", "k8s_get_resource_yaml", "hub_image_tags", "fetch_logs"}) {
    EXPECT_TRUE(call::is_client_procedure(name)) << name;
  }
  // The daemon knows more (host management, schedules, streams); the client refuses them.
  for (auto name : {"List_container", "list_container ", "list", "list_hosts", "", "logs_stream"}) {
    EXPECT_FALSE(call::is_client_procedure(name)) << name;
  }
}

// The client's list is written apart from the daemon's registry; they must say the same of
// every procedure the client calls.
TEST(Procedures, AgreeWithTheDaemonsRegistry) {
  for (auto name : call::client_procedures()) {
    SCOPED_TRACE(std::string(name));
    auto row = backend_host::registration_for_rpc(name);
    ASSERT_TRUE(row) << "the daemon has no such procedure";
    EXPECT_TRUE(row->callable);
    EXPECT_EQ(call::is_destructive(name), row->destructive);
    const bool sends = call::sends_host(name, nlohmann::json::object());
    // A Required binding must send the host and None must not, while Optional may go either way.
    switch (row->host_binding) {
      case backend_host::HostBinding::Required: EXPECT_TRUE(sends); break;
      case backend_host::HostBinding::None: EXPECT_FALSE(sends); break;
      case backend_host::HostBinding::Optional: break;
    }
    // For fixed bindings, the answer must not change when allHosts is set.
    if (row->host_binding != backend_host::HostBinding::Optional) {
      // Only an optional host may depend on the parameters.
      EXPECT_EQ(call::sends_host(name, {{"allHosts", true}}), sends);
    }
  }
  for (auto name : {"remove_container", "prune_images", "wsl_apply_daemon_config", "trivy_remove"}) {
    EXPECT_TRUE(call::is_destructive(name)) << name;
  }
  // Stopping a container is not counted as destructive, unlike removing one.
  EXPECT_FALSE(call::is_destructive("stop_container"));
}

TEST(Procedures, HostHeaderRule) {
  struct Case {
    const char* rpc;
    nlohmann::json params;
    bool sends;
  };
  const Case cases[] = {
      {"list_container", nlohmann::json::object(), true},
      {"tunnel_targets", nlohmann::json::object(), true},
      {"ping_host", nlohmann::json::object(), false},
      {"tunnel_status", nlohmann::json::object(), false},
      {"k8s_list_pods", nlohmann::json::object(), false},
      {"wsl_status", nlohmann::json::object(), false},
      {"hub_search", nlohmann::json::object(), false},
      {"trivy_dir", nlohmann::json::object(), false},
      {"tunnel_list", {{"allHosts", true}}, false},
      {"tunnel_list", {{"allHosts", false}}, true},
      {"tunnel_list", {{"allHosts", "true"}}, true},
      {"tunnel_list", nlohmann::json::object(), true},
      {"tunnel_list", nlohmann::json::array({true}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call::sends_host(c.rpc, c.params), c.sends) << c.rpc << " " << c.params.dump();
  }
}
