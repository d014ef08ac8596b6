/*
 * Checks reading and writing of the network request records. ReadRequestBodies builds the expected
 * records in code and hands run_cases a list. In that list, reads pairs input text with the record
 * it must equal, and fails pairs input text with the exact error it must give.
 * ClientWritesEveryKeyWithNullForAbsent pins the compact text, in which every absent optional
 * appears as null. Cases cover object and array forms, nested records, integer limits, unknown
 * keys and confirm wrappers.
 */
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/network/connect_network_params.hpp"
#include "ipc-types/network/create_network_params.hpp"
#include "ipc-types/network/disconnect_network_params.hpp"
#include "ipc-types/network/list_network_params.hpp"
#include "ipc-types/network/network_id_params.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::fails;
using kestrelyn::test::reads;

TEST(NetworkRecords, ReadRequestBodies) {
  using Filters = std::map<std::string, std::vector<std::string>>;
  // Only the name is set. Several inputs that carry nulls or extra keys must still read as exactly
  // this record.
  ipc::CreateNetworkParams backend{.name = "backend"};
  // Copied from backend so that the two records differ only in ipam.
  ipc::CreateNetworkParams with_pool = backend;
  // Built positionally as one config entry with a subnet, a gateway and an auxAddress map, to
  // match the JSON case that uses those keys.
  with_pool.ipam = ipc::IpamConfig{std::nullopt,
                                   std::vector<ipc::IpamConfigEntry>{
                                       {"10.5.0.0/16", std::nullopt, "10.5.0.1",
                                        std::map<std::string, std::string>{{"router", "10.5.0.2"}}}},
                                   std::nullopt};
  // Only ipPrefixLen is set, matching the input {"ipPrefixLen":24}.
  ipc::EndpointConfig prefix24;
  prefix24.ip_prefix_len = 24;

  // A null for an optional reads as absent. The array form of CreateNetworkParams reads nine
  // values but fails on ["backend"] alone. ipPrefixLen is i64, so 24.0 and 2^63 both fail.
  // ListNetworkParams reads a confirm wrapper as an object holding only unknown keys, so the badly
  // typed filters inside it are never checked and the result is empty.
  kestrelyn::test::run_cases({
      reads(R"({})", ipc::ListNetworkParams{}),
      reads(R"({"filters":{"driver":["bridge"]}})", ipc::ListNetworkParams{Filters{{"driver", {"bridge"}}}}),
      fails<ipc::ListNetworkParams>(R"({"filters":{"driver":"bridge"}})",
                                    R"(invalid type: string "bridge", expected a sequence)"),
      reads(R"({"name":"backend"})", backend),
      reads(R"({"name":"backend","internal":null,"surplus":true})", backend),
      fails<ipc::CreateNetworkParams>(R"({"driver":"bridge"})", "missing field `name`"),
      fails<ipc::CreateNetworkParams>(R"({"name":"backend","internal":"yes"})",
                                      R"(invalid type: string "yes", expected a boolean)"),
      reads(R"(["backend",null,null,null,null,null,null,null,null])", backend),
      fails<ipc::CreateNetworkParams>(
          R"(["backend"])", "invalid length 1, expected struct CreateNetworkParams with 9 elements"),
      reads(R"({"name":"backend","ipam":{"config":[{"subnet":"10.5.0.0/16","gateway":"10.5.0.1","auxAddress":{"router":"10.5.0.2"}}]}})",
            with_pool),
      fails<ipc::CreateNetworkParams>(R"({"name":"backend","ipam":{"config":[{"auxAddress":{"router":1}}]}})",
                                      "invalid type: integer `1`, expected a string"),
      // A nested record may come as an array inside an object.
      reads(R"({"id":"backend","config":["web",null]})", ipc::ConnectNetworkParams{"backend", {"web", std::nullopt}}),
      fails<ipc::ConnectNetworkParams>(R"({"id":"backend","config":{}})", "missing field `container`"),
      fails<ipc::ConnectNetworkParams>(R"({"id":"backend"})", "missing field `config`"),
      fails<ipc::ConnectNetworkConfig>(
          R"(["web"])", "invalid length 1, expected struct ConnectNetworkConfig with 2 elements"),
      reads(R"({"ipPrefixLen":24})", prefix24),
      fails<ipc::EndpointConfig>(R"({"ipPrefixLen":24.0})", "invalid type: floating point `24.0`, expected i64"),
      fails<ipc::EndpointConfig>(R"({"ipPrefixLen":9223372036854775808})",
                                 "invalid value: integer `9223372036854775808`, expected i64"),
      // The engine's spelling of a key is an unknown key here.
      reads(R"({"NetworkID":"n","IPAMConfig":{"IPv4Address":"10.5.0.9"}})", ipc::EndpointConfig{}),
      fails<ipc::EndpointConfig>(
          R"([null,null,null,null,null,null,null,null,null,null,null,null])",
          "invalid length 12, expected struct EndpointConfig with 13 elements"),
      reads(R"({"id":"backend","config":{"container":"web"}})",
            ipc::DisconnectNetworkParams{"backend", {"web", std::nullopt}}),
      reads(R"({"id":"backend"})", ipc::InspectNetworkParams{"backend"}),
      fails<ipc::RemoveNetworkParams>(R"([])", "invalid length 0, expected struct RemoveNetworkParams with 1 element"),
      // A confirm wrapper read as the bare record finds none of the record's keys.
      fails<ipc::DisconnectNetworkParams>(R"({"params":{"id":"backend"},"confirm":true})", "missing field `id`"),
      reads(R"({"params":{"filters":{"driver":"bridge"}},"confirm":false})", ipc::ListNetworkParams{}),
  });
}

TEST(NetworkRecords, ClientWritesEveryKeyWithNullForAbsent) {
  // Every key is written in declared order, with null for each absent optional, instead of being
  // left out as the Kubernetes parameters are.
  EXPECT_EQ(ipc::to_compact(ipc::CreateNetworkParams{.name = "backend"}),
            R"({"name":"backend","driver":null,"internal":null,"attachable":null,"ingress":null,)"
            R"("enableIpv6":null,"ipam":null,"options":null,"labels":null})");
  // The nested config record follows the same rule, so endpointConfig is written as null.
  EXPECT_EQ(ipc::to_compact(ipc::ConnectNetworkParams{"backend", {"web", std::nullopt}}),
            R"({"id":"backend","config":{"container":"web","endpointConfig":null}})");
}
