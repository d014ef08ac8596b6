/*
 * Checks the pure mappings from engine JSON to the records a client receives. Each engine progress
 * message is mapped three ways, for pull, push and build, and compared as compact text, so member
 * order and explicit nulls are part of every expectation. The prune answer, the export record's
 * serialisation and the tag target are checked alongside.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/image/image.hpp"
#include "core/image/progress.hpp"
#include "core/image/types.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::image {
namespace {

using ipc::Json;

TEST(ImageProgressRecords, EngineMessagesMapMemberByMember) {
  struct Case {
    const char* message;
    std::string pull;
    std::string push;
    std::string build;
  };
  // Each record has a fixed set of members and writes null for any the message lacks. For pull, an
  // empty progressDetail becomes an object with null current and total, while an absent one
  // becomes null. Members the records do not hold, such as aux, are dropped, and errorDetail does
  // not fill error.
  const Case cases[] = {
      {R"({"status":"Pulling fs layer","progressDetail":{},"id":"abc"})",
       R"({"status":"Pulling fs layer","progress":null,"progressDetail":{"current":null,"total":null},"id":"abc","error":null})",
       R"({"status":"Pulling fs layer","progress":null,"error":null})",
       R"({"stream":null,"status":"Pulling fs layer","progress":null,"error":null})"},
      {R"({"status":"Downloading","progress":"[=>  ]","progressDetail":{"current":512,"total":-1},"id":"l1"})",
       R"({"status":"Downloading","progress":"[=>  ]","progressDetail":{"current":512,"total":-1},"id":"l1","error":null})",
       R"({"status":"Downloading","progress":"[=>  ]","error":null})",
       R"({"stream":null,"status":"Downloading","progress":"[=>  ]","error":null})"},
      {R"({"id":"only"})",
       R"({"status":null,"progress":null,"progressDetail":null,"id":"only","error":null})",
       R"({"status":null,"progress":null,"error":null})",
       R"({"stream":null,"status":null,"progress":null,"error":null})"},
      {R"({"stream":"Step 1/2 : FROM x\n","aux":{"ID":"sha256:1"},"errorDetail":{"message":"m"}})",
       R"({"status":null,"progress":null,"progressDetail":null,"id":null,"error":null})",
       R"({"status":null,"progress":null,"error":null})",
       R"({"stream":"Step 1/2 : FROM x\n","status":null,"progress":null,"error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto message = Json::parse(c.message);
    EXPECT_EQ(ipc::to_compact(progress::map_pull_progress(message)), c.pull);
    EXPECT_EQ(ipc::to_compact(progress::map_push_progress(message)), c.push);
    EXPECT_EQ(ipc::to_compact(progress::map_build_progress(message)), c.build);
  }
}

TEST(ImageProgressRecords, PruneAnswerBecomesTheDaemonsRecord) {
  // Only Deleted entries carry an id; an Untagged entry yields an empty string in its place, so
  // the list keeps one element per engine entry.
  EXPECT_EQ(prune_response(Json::parse(
                R"({"ImagesDeleted":[{"Untagged":"a:1"},{"Deleted":"sha256:1"}],"SpaceReclaimed":42})")),
            (PruneImagesResponse{{"", "sha256:1"}, 42}));
  // A null or absent ImagesDeleted, or an empty answer, gives the default response with no ids and
  // zero space.
  EXPECT_EQ(prune_response(Json::parse(R"({"ImagesDeleted":null})")), PruneImagesResponse{});
  EXPECT_EQ(prune_response(Json::object()), PruneImagesResponse{});
  EXPECT_EQ(ipc::to_tree(PruneImagesResponse{{"", "sha256:1"}, 42}).dump(),
            R"({"images_deleted":["","sha256:1"],"space_reclaimed":42})");
  // The expected text lists the record's keys alphabetically, not in the order they are
  // constructed.
  EXPECT_EQ(ipc::to_tree(ExportImageResponse{true, "Image exported successfully to /t/a.tar", "/t/a.tar"}).dump(),
            R"({"file_path":"/t/a.tar","message":"Image exported successfully to /t/a.tar","success":true})");
  // With no tag given, the target falls back to latest.
  EXPECT_EQ(tag_target("reg/app", std::nullopt), "reg/app:latest");
  EXPECT_EQ(tag_target("reg/app", "2"), "reg/app:2");
}

}  // namespace
}  // namespace kestrelyn::image
