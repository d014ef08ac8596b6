/*
 * Checks how the volume request records read from JSON text and how the client writes them. Each
 * read case pairs an input text either with the record it must become (reads) or with the error
 * text it must give (fails). The inputs cover objects, positional arrays, unknown keys and wrong
 * value types. The write test pins that the client spells out every key.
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
using kestrelyn::test::fails;
using kestrelyn::test::reads;

// An empty object reads as the default list and prune records, so none of their keys is required.
TEST(VolumeRecords, ReadRequestBodies) {
  using Filters = std::map<std::string, std::vector<std::string>>;
  // One filter map serves as the expected value for both the list record and the prune options, so
  // both read paths are checked against the same data.
  const Filters dangling{{"dangling", {"true"}}};
  // Positional arrays are length-checked per record: CreateVolumeParams wants four elements, and
  // RemoveVolumeParams exactly two, where one too few and one too many give different messages. An
  // empty name still reads for inspect, so no emptiness check happens at read time.
  kestrelyn::test::run_cases({
      reads(R"({})", ipc::ListVolumeParams{}),
      reads(R"({})", ipc::PruneVolumeParams{}),
      reads(R"({"filters":{"dangling":["true"]}})", ipc::ListVolumeParams{dangling}),
      // A prune nests its filters under "options"; list-shaped filters are an unknown key to it.
      reads(R"({"filters":{"dangling":["true"]}})", ipc::PruneVolumeParams{}),
      reads(R"({"options":{"filters":{"dangling":["true"]}}})",
            ipc::PruneVolumeParams{ipc::PruneVolumeOptions{dangling}}),
      fails<ipc::PruneVolumeParams>(R"({"options":{"filters":{"dangling":"true"}}})",
                                    R"(invalid type: string "true", expected a sequence)"),
      reads(R"({"name":"data"})", ipc::CreateVolumeParams{.name = "data"}),
      fails<ipc::CreateVolumeParams>(R"({"driver":"local"})", "missing field `name`"),
      fails<ipc::CreateVolumeParams>(R"({"name":"data","labels":{"tier":1}})",
                                     "invalid type: integer `1`, expected a string"),
      fails<ipc::CreateVolumeParams>(
          R"(["data",null,null])", "invalid length 3, expected struct CreateVolumeParams with 4 elements"),
      reads(R"({"name":""})", ipc::InspectVolumeParams{""}),
      // No options, empty options and force are three different remove requests.
      reads(R"({"name":"data"})", ipc::RemoveVolumeParams{"data", std::nullopt}),
      reads(R"({"name":"data","options":{}})", ipc::RemoveVolumeParams{"data", ipc::RemoveVolumeConfig{}}),
      reads(R"({"name":"data","options":{"force":true}})",
            ipc::RemoveVolumeParams{"data", ipc::RemoveVolumeConfig{true}}),
      fails<ipc::RemoveVolumeParams>(R"({"name":"data","options":{"force":"yes"}})",
                                     R"(invalid type: string "yes", expected a boolean)"),
      reads(R"(["data",null])", ipc::RemoveVolumeParams{"data", std::nullopt}),
      fails<ipc::RemoveVolumeParams>(
          R"(["data"])", "invalid length 1, expected struct RemoveVolumeParams with 2 elements"),
      fails<ipc::RemoveVolumeParams>(R"(["data",null,null])",
                                     "invalid length 3, expected fewer elements in array"),
      fails<ipc::RemoveVolumeConfig>(R"(true)", "invalid type: boolean `true`, expected struct RemoveVolumeConfig"),
  });
}

// Writing is stricter than reading: an unset optional field is written as an explicit null rather
// than left out.
TEST(VolumeRecords, ClientWritesEveryKeyWithNullForAbsent) {
  // Only name is set, so driver, driverOpts and labels each come out as null after it.
  EXPECT_EQ(ipc::to_compact(ipc::CreateVolumeParams{.name = "data"}),
            R"({"name":"data","driver":null,"driverOpts":null,"labels":null})");
  // Empty prune options still produce an options object, with its one filters key written as null.
  EXPECT_EQ(ipc::to_compact(ipc::PruneVolumeParams{ipc::PruneVolumeOptions{}}),
            R"({"options":{"filters":null}})");
}
