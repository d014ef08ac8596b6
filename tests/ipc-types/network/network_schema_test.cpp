/*
 * Checks the JSON schemas generated for the network records. One test runs the shared soundness
 * check over the listed record types. The other compares required-key sets and the shapes of
 * specific properties. required_keys results are compared as std::set, so the order of a
 * "required" list does not matter.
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
using ipc::Json;
using kestrelyn::test::required_keys;
using Keys = std::set<std::string>;

TEST(NetworkSchemas, EveryRecordHasASoundSchema) {
  kestrelyn::test::expect_sound_schemas<
      ipc::ListNetworkParams, ipc::InspectNetworkParams, ipc::RemoveNetworkParams,
      ipc::CreateNetworkParams, ipc::IpamConfig, ipc::IpamConfigEntry, ipc::ConnectNetworkParams,
      ipc::ConnectNetworkConfig, ipc::EndpointConfig, ipc::EndpointIpamConfig,
      ipc::DisconnectNetworkParams, ipc::DisconnectNetworkConfig>();
}

TEST(NetworkSchemas, RequiredKeysAndMapShapes) {
  const Json create = ipc::schema_document<ipc::CreateNetworkParams>();
  // Only name is required; every other key of CreateNetworkParams is optional.
  EXPECT_EQ(required_keys(create), Keys{"name"});
  // A string map becomes an object whose additionalProperties are strings, with null also allowed.
  EXPECT_EQ(create["properties"]["labels"],
            Json::parse(R"({"type":["object","null"],"additionalProperties":{"type":"string"}})"));
  // An optional nested record becomes a reference to its definition, joined with null by anyOf.
  EXPECT_EQ(create["properties"]["ipam"],
            Json::parse(R"({"anyOf":[{"$ref":"#/definitions/IpamConfig"},{"type":"null"}]})"));
  // Records nested two levels down, such as the entries inside IpamConfig, are also gathered under
  // the top document's definitions.
  EXPECT_TRUE(create["definitions"].contains("IpamConfigEntry"));

  const Json connect = ipc::schema_document<ipc::ConnectNetworkParams>();
  EXPECT_EQ(required_keys(connect), (Keys{"config", "id"}));
  // A required nested record is a bare reference with no null alternative.
  EXPECT_EQ(connect["properties"]["config"], Json::parse(R"({"$ref":"#/definitions/ConnectNetworkConfig"})"));
  EXPECT_EQ(required_keys(connect["definitions"]["ConnectNetworkConfig"]), Keys{"container"});
  EXPECT_EQ(required_keys(connect["definitions"]["EndpointConfig"]), Keys{});
  // An optional i64 gets format int64 and, unlike the u32 tailLines field, no minimum.
  EXPECT_EQ(connect["definitions"]["EndpointConfig"]["properties"]["ipPrefixLen"],
            Json::parse(R"({"type":["integer","null"],"format":"int64"})"));

  EXPECT_EQ(required_keys(ipc::schema_document<ipc::DisconnectNetworkParams>()), (Keys{"config", "id"}));
  // ListNetworkParams has no required keys, which is why reading {} succeeds.
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::ListNetworkParams>()), Keys{});
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::RemoveNetworkParams>()), Keys{"id"});
}
