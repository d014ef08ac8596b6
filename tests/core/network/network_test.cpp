#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/network/network.hpp"

namespace kestrelyn::network {
namespace {

using Json = nlohmann::json;
using Map = std::map<std::string, std::string>;

std::string target(const docker::Request& request) {
  auto built = docker::request_target(request, "1.41");
  EXPECT_TRUE(built.has_value());
  return built.value_or("");
}

TEST(NetworkRequests, PathsAndQueriesFollowTheEngineApi) {
  struct Case {
    const char* name;
    docker::Request request;
    docker::Method method;
    const char* target;
  };
  const Case cases[] = {
      {"list without filters sends an empty map", list_request({}), docker::Method::Get,
       "/v1.41/networks?filters=%7B%7D"},
      {"list with filters", list_request({Filters{{"name", {"web"}}}}), docker::Method::Get,
       "/v1.41/networks?filters=%7B%22name%22:%5B%22web%22%5D%7D"},
      {"inspect has no query", inspect_request({"a/b"}), docker::Method::Get, "/v1.41/networks/a%2Fb"},
      {"create", create_request({"web"}), docker::Method::Post, "/v1.41/networks/create"},
      {"remove", remove_request({"web"}), docker::Method::Delete, "/v1.41/networks/web"},
      {"connect", connect_request({"web", {"box"}}), docker::Method::Post, "/v1.41/networks/web/connect"},
      {"disconnect", disconnect_request({"web", {"box"}}), docker::Method::Post, "/v1.41/networks/web/disconnect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.method, c.method) << c.name;
    EXPECT_EQ(target(c.request), c.target) << c.name;
  }
}

TEST(NetworkRequests, BodiesFillTheEngineDefaults) {
  struct Case {
    const char* name;
    Json body;
    const char* expected;
  };
  ipc::CreateNetworkParams full{"web",
                                "macvlan",
                                true,
                                true,
                                false,
                                true,
                                ipc::IpamConfig{"default",
                                                std::vector<ipc::IpamConfigEntry>{
                                                    {"10.1.0.0/16", "10.1.1.0/24", "10.1.0.1", Map{{"host", "10.1.0.5"}}},
                                                    {"fd00::/64", std::nullopt, std::nullopt, std::nullopt}},
                                                Map{{"o", "1"}}},
                                Map{{"opt", "x"}},
                                Map{{"team", "a"}}};
  ipc::EndpointConfig endpoint;
  endpoint.aliases = std::vector<std::string>{"db"};
  endpoint.ipam_config = ipc::EndpointIpamConfig{"10.1.0.9", std::nullopt, std::vector<std::string>{}};
  endpoint.ip_prefix_len = 24;
  endpoint.driver_opts = Map{{"k", "v"}};
  const Case cases[] = {
      {"create with only a name", into_engine_options(ipc::CreateNetworkParams{"web"}),
       R"({"Name":"web","CheckDuplicate":false,"Driver":"bridge","Internal":false,"Attachable":false,
           "Ingress":false,"EnableIPv6":false,"IPAM":{},"Options":{},"Labels":{}})"},
      {"create with everything", into_engine_options(full),
       R"({"Name":"web","CheckDuplicate":false,"Driver":"macvlan","Internal":true,"Attachable":true,
           "Ingress":false,"EnableIPv6":true,
           "IPAM":{"Driver":"default","Options":{"o":"1"},"Config":[
              {"Subnet":"10.1.0.0/16","IPRange":"10.1.1.0/24","Gateway":"10.1.0.1","AuxiliaryAddresses":{"host":"10.1.0.5"}},
              {"Subnet":"fd00::/64"}]},
           "Options":{"opt":"x"},"Labels":{"team":"a"}})"},
      {"connect without endpoint settings", into_engine_options(ipc::ConnectNetworkConfig{"box"}),
       R"({"Container":"box","EndpointConfig":{}})"},
      {"connect with endpoint settings", into_engine_options(ipc::ConnectNetworkConfig{"box", endpoint}),
       R"({"Container":"box","EndpointConfig":{"Aliases":["db"],"IPAMConfig":{"IPv4Address":"10.1.0.9","LinkLocalIPs":[]},
           "IPPrefixLen":24,"DriverOpts":{"k":"v"}}})"},
      {"disconnect without force", Json::parse(*disconnect_request({"web", {"box"}}).body),
       R"({"Container":"box","Force":false})"},
      {"disconnect with force", Json::parse(*disconnect_request({"web", {"box", true}}).body),
       R"({"Container":"box","Force":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.body, Json::parse(c.expected)) << c.name;
}

TEST(NetworkAnswers, EngineNetworksKeepTheModelsMembersOnly) {
  auto record = network_record(Json::parse(
      R"({"Name":"web","Id":"abc","Driver":"bridge","Labels":null,"Containers":{"c1":{"Name":"box","IPv6Address":""}},
          "IPAM":{"Driver":"default","Options":null,"Config":[{"Subnet":"10.0.0.0/24"}]},"Unknown":true})"));
  EXPECT_EQ(record, Json::parse(R"({"Name":"web","Id":"abc","Driver":"bridge","Containers":{"c1":{"Name":"box","IPv6Address":""}},
          "IPAM":{"Driver":"default","Config":[{"Subnet":"10.0.0.0/24"}]}})"));
}

}  // namespace
}  // namespace kestrelyn::network
