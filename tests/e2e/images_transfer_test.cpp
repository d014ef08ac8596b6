// Export and import through the daemon's procedure routes.

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/images_daemon.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

TEST(ImagesTransfer, ExportRmiImportBringsTheImageBack) {
  REQUIRE_FIXTURE("docker");
  ImagesDaemon daemon;
  const std::string reference = unique_name("ke-export") + ":v1";
  ScopedImageNames names;
  names.add(reference);
  ASSERT_TRUE(run_docker(docker_fixture(), {"tag", "kestrelyn-test/busybox:latest", reference}).ok());
  TempDir dir("kx");
  const auto archive = (dir / "image.tar").string();

  auto exported = daemon.call("/v1/image/export", {{"image", reference}, {"savePath", archive}});
  ASSERT_EQ(exported.status, 200u) << exported.body;
  EXPECT_EQ(Json::parse(exported.body),
            (Json{{"success", true}, {"message", "Image exported successfully to " + archive}, {"file_path", archive}}));

  ASSERT_TRUE(run_docker(docker_fixture(), {"rmi", reference}).ok());
  ASSERT_FALSE(engine_has_image(reference));

  auto imported = daemon.call("/v1/image/import", {{"source", archive}});
  ASSERT_EQ(imported.status, 200u) << imported.body;
  EXPECT_EQ(imported.body, "null");
  EXPECT_TRUE(engine_has_image(reference));
}

TEST(ImagesTransfer, ExportingAnUnknownImageLeavesTheFileThere) {
  REQUIRE_FIXTURE("docker");
  ImagesDaemon daemon;
  TempDir dir("kx");
  const auto archive = test::write_file(dir / "old.tar", "older archive").string();
  auto exported = daemon.call("/v1/image/export", {{"image", unique_name("ke-unknown")}, {"savePath", archive}});
  EXPECT_EQ(exported.status, 500u);
  EXPECT_TRUE(Json::parse(exported.body)["error"].get<std::string>().starts_with(
      "Docker responded with status code 404: "))
      << exported.body;
  EXPECT_EQ(read_file(archive), "older archive");
}

}  // namespace
}  // namespace kestrelyn::test
