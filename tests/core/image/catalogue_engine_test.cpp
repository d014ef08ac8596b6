/*
 * Exercises the image catalogue operations against the fixture Docker engine: tag, list, inspect,
 * history, remove, prune, export and import. It checks both what each operation answers and,
 * through the engine's own CLI, what the operation changed. Each test opens a client with
 * open_engine and awaits one operation at a time with run_awaitable. When a call fails, the
 * assertion prints describe() of its error. Any image name a test creates is registered with
 * ScopedImageNames before it exists, so those names are removed however the test ends.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/image/image.hpp"
#include "tests/core/image/image_engine_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::image {
namespace {

namespace fs = std::filesystem;
using test::run_awaitable;

// Returns true only when every key of the object is in the allowed set and none of its values is
// null; an empty object passes. The list and history checks use it to reject extra members and
// members sent as null.
bool only_keys(const ipc::Json& object, const std::set<std::string>& allowed) {
  for (const auto& [key, value] : object.items()) {
    if (!allowed.contains(key) || value.is_null()) return false;
  }
  return true;
}

TEST(ImageCatalogueEngine, ListInspectTagHistoryRemove) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  const std::string repository = test::unique_name("kt-tagged");
  testing::ScopedImageNames names;
  // Registered before the tag is made, so an assertion that stops the test early still leaves the
  // shared test image without the extra name.
  names.add(repository + ":latest");

  // The tag is given as nullopt, so the new name becomes repository:latest, which is the name the
  // CLI check and the list scan look for.
  auto tagged = run_awaitable(tag_image(engine, {testing::kTestImage, repository, std::nullopt}, {}));
  ASSERT_TRUE(tagged) << describe(tagged.error());
  ASSERT_TRUE(testing::image_present(repository + ":latest"));

  auto listed = run_awaitable(list_images(engine, {}));
  ASSERT_TRUE(listed) << describe(listed.error());
  ASSERT_TRUE(listed->is_array());
  bool found = false;
  for (const auto& summary : *listed) {
    // Every summary the engine returned goes through the key check, not only the one carrying the
    // new tag.
    EXPECT_TRUE(only_keys(summary, {"Id", "ParentId", "RepoTags", "RepoDigests", "Created", "Size",
                                    "SharedSize", "VirtualSize", "Labels", "Containers", "Manifests"}))
        << summary.dump();
    // value() with an empty-array default lets summaries without a RepoTags member pass the scan
    // without throwing.
    for (const auto& tag : summary.value("RepoTags", ipc::Json::array())) {
      if (tag == repository + ":latest") found = true;
    }
  }
  EXPECT_TRUE(found);

  auto inspected = run_awaitable(inspect_image(engine, {repository}, {}));
  ASSERT_TRUE(inspected) << describe(inspected.error());
  // The inspected image is the test image under a new name, so its Config.Cmd is the test image's
  // /bin/sh.
  EXPECT_TRUE((*inspected)["Id"].get<std::string>().starts_with("sha256:"));
  EXPECT_EQ((*inspected)["Config"]["Cmd"], ipc::Json::array({"/bin/sh"}));
  EXPECT_FALSE(inspected->contains("Container"));  // not a member of the model we answer

  auto history = run_awaitable(image_history(engine, {repository}, {}));
  ASSERT_TRUE(history) << describe(history.error());
  ASSERT_FALSE(history->empty());
  for (const auto& item : *history) {
    EXPECT_TRUE(only_keys(item, {"Id", "Created", "CreatedBy", "Tags", "Size", "Comment"})) << item.dump();
  }

  // Removing the new name only drops that name: the test image it pointed at stays present, as the
  // next check confirms.
  auto removed = run_awaitable(remove_image(engine, {repository, ipc::RemoveImageOptions{}}, {}));
  ASSERT_TRUE(removed) << describe(removed.error());
  EXPECT_FALSE(testing::image_present(repository + ":latest"));
  EXPECT_TRUE(testing::image_present(testing::kTestImage));

  auto gone = run_awaitable(inspect_image(engine, {repository}, {}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, error::CoreErrorKind::Docker);
  // The engine's 404 comes back as a Docker-kind error whose description starts with the status
  // line, followed by the engine's own message.
  EXPECT_TRUE(describe(gone.error()).starts_with("Docker responded with status code 404: "))
      << describe(gone.error());
}

TEST(ImageCatalogueEngine, PruneAnswersTheDaemonsRecord) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  using Filters = std::map<std::string, std::vector<std::string>>;
  // Only images carrying a label nothing has: nothing is pruned, yet the answer has its shape.
  ipc::PruneImagesParams params{ipc::PruneImagesOptions{Filters{{"label", {"kestrelyn.none=1"}}}}};
  // Nothing matches the filter, so the answer must be an empty deleted list with zero space
  // reclaimed, and the shared image must survive.
  auto pruned = run_awaitable(prune_images(engine, params, {}));
  ASSERT_TRUE(pruned) << describe(pruned.error());
  EXPECT_TRUE(pruned->images_deleted.empty());
  EXPECT_EQ(pruned->space_reclaimed, 0);
  EXPECT_TRUE(testing::image_present(testing::kTestImage));
}

TEST(ImageCatalogueEngine, ExportRemoveImportBringsTheImageBack) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  const std::string reference = test::unique_name("kt-export") + ":v1";
  testing::ScopedImageNames names;
  names.add(reference);
  // The name is made through the CLI rather than tag_image, so setting up the export does not
  // depend on the code under test.
  ASSERT_TRUE(testing::docker_cli({"tag", testing::kTestImage, reference}).ok());
  test::TempDir dir;
  const auto archive = (dir / "image.tar").string();

  auto exported = run_awaitable(export_image(engine, {reference, archive}, {}));
  ASSERT_TRUE(exported) << describe(exported.error());
  // A successful export answers success, a message naming the archive, and the archive path
  // itself.
  EXPECT_EQ(*exported, (ExportImageResponse{true, "Image exported successfully to " + archive, archive}));
  // A real image archive exceeds 1024 bytes, so this bound rejects an empty or cut-short file.
  EXPECT_GT(fs::file_size(archive), 1024u);
  // Exactly one directory entry, the archive, means no temporary file was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

  // The name is removed through the CLI, so only the import can bring it back.
  ASSERT_TRUE(testing::docker_cli({"rmi", reference}).ok());
  ASSERT_FALSE(testing::image_present(reference));

  // The import is given only the archive path, yet the reference reappears, so the name comes from
  // the archive's own contents.
  auto imported = run_awaitable(import_image(engine, {archive, std::nullopt}, {}));
  ASSERT_TRUE(imported) << describe(imported.error());
  EXPECT_TRUE(testing::image_present(reference));
}

TEST(ImageCatalogueEngine, AFailedExportLeavesAnExistingFileUntouched) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  test::TempDir dir;
  // The file already holds content, which a failed export must leave in place.
  const auto archive = test::write_file(dir / "keep.tar", "precious").string();

  // The engine refuses an unknown reference with a Docker-kind error; the pre-existing file keeps
  // its bytes and the directory still holds one entry.
  auto exported = run_awaitable(export_image(engine, {test::unique_name("kt-unknown") + ":x", archive}, {}));
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().kind, error::CoreErrorKind::Docker);
  EXPECT_EQ(test::read_file(archive), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
      << "no partial file is left behind";

  // The target's parent directory does not exist, so the failure is Io-kind and carries the
  // system's message text.
  auto nowhere = run_awaitable(export_image(engine, {testing::kTestImage, (dir / "no/such/a.tar").string()}, {}));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, error::CoreErrorKind::Io);
  EXPECT_EQ(describe(nowhere.error()), "No such file or directory");
}

TEST(ImageCatalogueEngine, ImportFailures) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  test::TempDir dir;
  // A missing archive fails as an Io error with the system's message, not as a Docker error.
  auto missing = run_awaitable(import_image(engine, {(dir / "none.tar").string(), std::nullopt}, {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, error::CoreErrorKind::Io);
  EXPECT_EQ(describe(missing.error()), "No such file or directory");

  // 4096 bytes of one repeated letter open fine but are not an image archive, so this time the
  // engine refuses it and the error is Docker-kind.
  const auto garbage = test::write_file(dir / "garbage.tar", std::string(4096, 'g')).string();
  auto refused = run_awaitable(import_image(engine, {garbage, true}, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::CoreErrorKind::Docker) << describe(refused.error());
}

}  // namespace
}  // namespace kestrelyn::image
