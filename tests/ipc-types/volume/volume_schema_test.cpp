/*
 * Checks the JSON schema documents produced for the volume request records. It covers three
 * things: that every record's schema is sound, which keys each one marks required, and the exact
 * form of map and optional-record properties. It also checks that two records with the same fields
 * share one schema body.
 */
#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/volume/create_volume_params.hpp"
#include "ipc-types/volume/inspect_volume_params.hpp"
#include "ipc-types/volume/list_volume_params.hpp"
#include "ipc-types/volume/prune_volume_params.hpp"
#include "ipc-types/volume/remove_volume_params.hpp"
#include "tests/support/record_cases.hpp"

namespace ipc = kestrelyn::ipc;
using ipc::Json;
using kestrelyn::test::required_keys;
using Keys = std::set<std::string>;

// The nested RemoveVolumeConfig and PruneVolumeOptions are listed too, since the remove and prune
// documents refer to them.
TEST(VolumeSchemas, EveryRecordHasASoundSchema) {
  kestrelyn::test::expect_sound_schemas<ipc::ListVolumeParams, ipc::InspectVolumeParams,
                                        ipc::CreateVolumeParams, ipc::RemoveVolumeParams,
                                        ipc::RemoveVolumeConfig, ipc::PruneVolumeParams,
                                        ipc::PruneVolumeOptions>();
}

TEST(VolumeSchemas, RequiredKeysAndMapShapes) {
  // Inspect, create and remove each require only name; every other key of theirs may be left out.
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::InspectVolumeParams>()), Keys{"name"});
  const Json create = ipc::schema_document<ipc::CreateVolumeParams>();
  EXPECT_EQ(required_keys(create), Keys{"name"});
  // driverOpts accepts null or an object whose values must all be strings.
  EXPECT_EQ(create["properties"]["driverOpts"],
            Json::parse(R"({"type":["object","null"],"additionalProperties":{"type":"string"}})"));
  const Json remove = ipc::schema_document<ipc::RemoveVolumeParams>();
  EXPECT_EQ(required_keys(remove), Keys{"name"});
  // options points into the document's own definitions instead of repeating the config inline,
  // with null as the other allowed form.
  EXPECT_EQ(remove["properties"]["options"],
            Json::parse(R"({"anyOf":[{"$ref":"#/definitions/RemoveVolumeConfig"},{"type":"null"}]})"));
  // The list and prune-options records share one schema body under two names.
  Json list = ipc::schema_document<ipc::ListVolumeParams>();
  Json prune_options = ipc::schema_document<ipc::PruneVolumeOptions>();
  // Only properties are compared, so the two documents can keep different titles while their
  // bodies match.
  EXPECT_EQ(list["properties"], prune_options["properties"]);
  EXPECT_EQ(prune_options.value("title", ""), "PruneVolumeOptions");
  // Nothing is required for a prune, matching the read test where an empty object reads as a
  // default prune.
  EXPECT_EQ(required_keys(ipc::schema_document<ipc::PruneVolumeParams>()), Keys{});
}
