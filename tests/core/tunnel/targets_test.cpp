/*
 * Checks how a container's inspect record becomes tunnel targets. targets_from_inspect makes one
 * target per port binding and marks each with the reason it cannot be tunneled, if there is one.
 * host_is_daemon_local judges from the engine endpoint whether published ports live on this
 * machine. bind_address_for_host_ip maps a bind IP to the loopback address cloudflared dials.
 * select_target and pick_targets pick the requested targets and refuse ambiguous ones, ineligible
 * ports and unsupported network modes. inspect and binding build small records so that each case
 * changes one field.
 */
#include "core/tunnel/targets.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::tunnel {
namespace {

using ipc::Json;
using Reason = ipc::TunnelIneligibleReason;

// Builds a running container by default; extra is merged with update, which replaces whole
// top-level keys, so passing HostConfig also drops the default NetworkMode.
Json inspect(Json ports, bool running = true, Json extra = Json::object()) {
  Json record = {{"Id", "abc123"},
                 {"Name", "/web"},
                 {"State", {{"Running", running}, {"Status", running ? "running" : "exited"}}},
                 {"NetworkSettings", {{"Ports", std::move(ports)}}},
                 {"HostConfig", {{"NetworkMode", "bridge"}}}};
  record.update(extra);
  return record;
}

// Both HostIp and HostPort are strings, as in the engine's record; an empty HostPort comes out as
// port 0 with MissingHostPort.
Json binding(std::string ip, std::string port) { return {{"HostIp", std::move(ip)}, {"HostPort", std::move(port)}}; }

// "ip:port/proto" or with its reason in brackets, one per target, in the order given.
std::vector<std::string> describe(const std::vector<ipc::TunnelTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) {
    // An empty ip and host port 0 print as ":0".
    auto line = t.host_ip + ":" + std::to_string(t.host_port) + "->" + std::to_string(t.container_port) + "/" + t.protocol;
    if (t.ineligible_reason) line += " [" + std::string(ipc::diagnostic_name(*t.ineligible_reason)) + "]";
    EXPECT_EQ(t.eligible, !t.ineligible_reason) << line;
    out.push_back(line);
  }
  return out;
}

TEST(TunnelTargets, EachPortIsMarkedWithWhatStandsInItsWay) {
  struct Case {
    const char* name;
    Json record;
    std::optional<Reason> host_reason;
    std::vector<std::string> expected;
  };
  // Any 127.x address counts as loopback. A null or empty binding list gives one target on port 0.
  // An uppercase protocol is lowered, and a key without one leaves the protocol empty and gets the
  // Udp reason. ContainerNotRunning wins over the host's reason, and the host's reason wins over
  // Udp. An empty NetworkSettings.Ports yields no targets, even when HostConfig.PortBindings has
  // entries.
  const std::vector<Case> cases = {
      {"wildcard tcp", inspect({{"8080/tcp", {binding("0.0.0.0", "8080")}}}), std::nullopt, {"0.0.0.0:8080->8080/tcp"}},
      {"udp", inspect({{"53/udp", {binding("127.0.0.1", "53")}}}), std::nullopt, {"127.0.0.1:53->53/udp [Udp]"}},
      {"other loopback", inspect({{"80/tcp", {binding("127.0.0.2", "81")}}}), std::nullopt, {"127.0.0.2:81->80/tcp"}},
      {"not loopback", inspect({{"80/tcp", {binding("192.168.1.10", "81")}}}), std::nullopt,
       {"192.168.1.10:81->80/tcp [NonLoopbackBindIp]"}},
      {"unpublished", inspect({{"80/tcp", nullptr}, {"53/udp", Json::array()}}), std::nullopt,
       {":0->53/udp [Udp]", ":0->80/tcp [MissingHostPort]"}},
      {"no host port", inspect({{"80/tcp", {binding("", "")}}}), std::nullopt, {":0->80/tcp [MissingHostPort]"}},
      {"protocol lowered, none is udp", inspect({{"80/TCP", {binding("", "80")}}, {"81", {binding("", "81")}}}),
       std::nullopt, {":80->80/tcp", ":81->81/ [Udp]"}},
      {"stopped wins over the host", inspect({{"80/tcp", {binding("", "80")}}}, false), Reason::RemoteDockerHost,
       {":80->80/tcp [ContainerNotRunning]"}},
      {"remote host", inspect({{"80/udp", {binding("", "80")}}}), Reason::RemoteDockerHost,
       {":80->80/udp [RemoteDockerHost]"}},
      {"empty ports map hides the bindings",
       inspect(Json::object(), true, {{"HostConfig", {{"PortBindings", {{"80/tcp", {binding("", "80")}}}}}}}),
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(targets_from_inspect("LOCALHOST", c.host_reason, c.record)), c.expected) << c.name;
  }
  auto record = inspect({{"8080/tcp", {binding("0.0.0.0", "8080")}}});
  auto targets = targets_from_inspect("h1", std::nullopt, record);
  // Serialized with camelCase keys, the container name without its leading slash, and a null
  // reason when the target is eligible.
  EXPECT_EQ(ipc::to_compact(targets.at(0)),
            R"({"hostId":"h1","containerId":"abc123","containerName":"web","hostIp":"0.0.0.0","hostPort":8080,)"
            R"("containerPort":8080,"protocol":"tcp","eligible":true,"ineligibleReason":null})");
  // A Name of only "/" gives no container name, and with NetworkSettings removed the targets come
  // from HostConfig.PortBindings.
  record["Name"] = "/";
  record.erase("NetworkSettings");
  record["HostConfig"]["PortBindings"] = {{"80/tcp", {binding("", "80")}}};
  targets = targets_from_inspect("h1", std::nullopt, record);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_FALSE(targets[0].container_name);
}

// A Local endpoint raises no objection, while Remote and AppleContainer get RemoteDockerHost. A
// Tcp endpoint counts only if its host is loopback (127.x, [::1] or localhost in any case), with
// or without a scheme. Otherwise, including a URL with no host at all, it gets
// NonLoopbackTcpDockerHost.
TEST(TunnelTargets, OnlyEnginesPublishingOnThisMachineCarryTunnels) {
  using state::DockerClient;
  const std::vector<std::pair<DockerClient, std::optional<Reason>>> cases = {
      {{DockerClient::Local{"LOCALHOST", std::nullopt}}, std::nullopt},
      {{DockerClient::Remote{"ssh1", "unix:///x.sock"}}, Reason::RemoteDockerHost},
      {{DockerClient::AppleContainer{"apple"}}, Reason::RemoteDockerHost},
      {{DockerClient::Tcp{"t", "tcp://127.0.0.1:2375"}}, std::nullopt},
      {{DockerClient::Tcp{"t", "http://LOCALHOST:2375"}}, std::nullopt},
      {{DockerClient::Tcp{"t", "tcp://[::1]:2375"}}, std::nullopt},
      {{DockerClient::Tcp{"t", "127.5.0.1:2375"}}, std::nullopt},
      {{DockerClient::Tcp{"t", "tcp://10.0.0.5:2375"}}, Reason::NonLoopbackTcpDockerHost},
      {{DockerClient::Tcp{"t", "tcp://"}}, Reason::NonLoopbackTcpDockerHost},
  };
  for (const auto& [endpoint, reason] : cases) EXPECT_EQ(host_is_daemon_local(endpoint), reason) << endpoint.id();
}

TEST(TunnelTargets, CloudflaredConnectsToLoopbackOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "localhost"},           {"0.0.0.0", "localhost"}, {"::", "[::1]"},
      {"::1", "[::1]"},            {"127.0.0.1", "127.0.0.1"}, {"127.9.9.9", "127.9.9.9"},
      {"192.168.1.1", "invalid param: port bind IP is not loopback: 192.168.1.1"},
      {"::ffff:127.0.0.1", "invalid param: port bind IP is not loopback: ::ffff:127.0.0.1"},
  };
  for (const auto& [ip, expected] : cases) {
    auto address = bind_address_for_host_ip(ip);
    EXPECT_EQ(address ? *address : error::describe(address.error()), expected) << ip;
  }
}

TEST(TunnelTargets, SelectorsPickOneTargetOrSayWhyNot) {
  auto record = inspect({{"8080/tcp", {binding("0.0.0.0", "8080"), binding("::", "8080")}},
                         {"53/udp", {binding("127.0.0.1", "9053")}},
                         {"9053/tcp", {binding("127.0.0.1", "9053")}},
                         {"7000/tcp", {binding("192.168.0.2", "7000")}}});
  const auto targets = targets_from_inspect("LOCALHOST", std::nullopt, record);
  struct Case {
    std::optional<std::string> ip;
    std::uint16_t port;
    std::string expected;  // the picked target's address, or the error
  };
  // With two bind ips and none given, the selection is an error. An explicit ip picks one, but ""
  // is matched exactly, not as a wildcard. For 9053, tcp is preferred over udp without an ip. 7000
  // is picked although it is ineligible, because select_target does not judge eligibility.
  const std::vector<Case> cases = {
      {std::nullopt, 8080, "invalid param: host port 8080 matches multiple bind IPs; specify hostIp"},
      {"::", 8080, "::"},
      {"0.0.0.0", 8080, "0.0.0.0"},
      {"", 8080, "invalid param: no tunnel target found for host port 8080"},
      {std::nullopt, 9053, "127.0.0.1/tcp"},
      {"127.0.0.1", 9053, "127.0.0.1/tcp"},
      {std::nullopt, 7000, "192.168.0.2/tcp"},
      {std::nullopt, 1, "invalid param: no tunnel target found for host port 1"},
  };
  for (const auto& c : cases) {
    auto picked = select_target(targets, {c.ip, c.port});
    std::string got;
    if (picked) {
      // The protocol is appended only for 9053 and 7000, where it is the thing under test.
      got = (*picked)->host_ip + ((*picked)->host_port == 9053 || (*picked)->host_port == 7000 ? "/" + (*picked)->protocol : "");
    } else {
      got = error::describe(picked.error());
    }
    EXPECT_EQ(got, c.expected) << c.port;
  }
  // Two udp bindings leave no tcp to prefer, so the message names protocols as well.
  auto both_udp = targets_from_inspect(
      "LOCALHOST", std::nullopt, inspect({{"53/udp", {binding("127.0.0.1", "53"), binding("0.0.0.0", "53")}}}));
  EXPECT_EQ(error::describe(select_target(both_udp, {std::nullopt, 53}).error()),
            "invalid param: host port 53 matches multiple bind IPs or protocols; specify hostIp");
  // Two container ports published on the same host ip and port stay ambiguous even when the ip is
  // given.
  auto twice = targets_from_inspect("LOCALHOST", std::nullopt,
                                    inspect({{"80/tcp", {binding("127.0.0.1", "80")}}, {"81/tcp", {binding("127.0.0.1", "80")}}}));
  EXPECT_EQ(error::describe(select_target(twice, {"127.0.0.1", 80}).error()),
            "invalid param: host port 80 and host IP 127.0.0.1 matched multiple targets");
}

TEST(TunnelTargets, TheCreationRefusesModesAndIneligiblePorts) {
  auto record = inspect({{"80/tcp", {binding("127.0.0.1", "8080")}}, {"53/udp", {binding("127.0.0.1", "53")}}});
  // One target comes back per selector, in order, even when both selectors name the same binding.
  auto picked = pick_targets("LOCALHOST", record, {{std::nullopt, 8080}, {"127.0.0.1", 8080}});
  ASSERT_TRUE(picked);
  ASSERT_EQ(picked->size(), 2u);
  EXPECT_EQ((*picked)[1].container_port, 80);
  // Ineligible targets are refused with their ip:port and the reason's diagnostic name.
  EXPECT_EQ(error::describe(pick_targets("LOCALHOST", record, {{std::nullopt, 53}}).error()),
            "invalid param: tunnel target 127.0.0.1:53 is not eligible: Udp");
  auto stopped = inspect({{"80/tcp", {binding("127.0.0.1", "8080")}}}, false);
  EXPECT_EQ(error::describe(pick_targets("LOCALHOST", stopped, {{std::nullopt, 8080}}).error()),
            "invalid param: tunnel target 127.0.0.1:8080 is not eligible: ContainerNotRunning");
  // The "host" mode and a "container:" mode are refused, and the mode is named in the message.
  for (const char* mode : {"host", "container:db"}) {
    record["HostConfig"]["NetworkMode"] = mode;
    EXPECT_EQ(error::describe(pick_targets("LOCALHOST", record, {{std::nullopt, 8080}}).error()),
              std::string("invalid param: tunnel targets do not support Docker network mode: ") + mode);
  }
  // Only "host" and the "container:" form are refused; "none", "bridge" and "containers" without a
  // colon all pass.
  for (const char* mode : {"bridge", "none", "containers"}) {
    record["HostConfig"]["NetworkMode"] = mode;
    EXPECT_TRUE(reject_unsupported_network_mode(record)) << mode;
  }
}

}  // namespace
}  // namespace kestrelyn::tunnel
