// The secret file: its layout, its modes, the switch that turns it off, and how it is replaced
// (never half-written, never through a link).

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/notifier/secret_store.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kestrelyn::notifier;
using kestrelyn::test::read_file;
using kestrelyn::test::ScopedEnv;
using kestrelyn::test::TempDir;
using kestrelyn::test::write_file;

mode_t mode_bits_of(const std::filesystem::path& path) {
  struct stat status{};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

struct SecretFile {
  TempDir dir{"ns"};
  std::filesystem::path path = FileSecretStore::path_in(dir.path());
  FileSecretStore store{path};
  ScopedEnv enabled{kSecretStoreVariable, std::nullopt};
};

TEST(SecretStore, GetOnAMissingFileIsNoneAndCreatesNothing) {
  SecretFile file;
  auto got = file.store.get("a");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file.path.parent_path()));
}

TEST(SecretStore, WritesSortedPrettyOwnerOnlyFile) {
  SecretFile file;
  ASSERT_TRUE(file.store.set("b-id", "two"));
  ASSERT_TRUE(file.store.set("a-id", "o\"ne"));
  EXPECT_EQ(read_file(file.path), "{\n  \"a-id\": \"o\\\"ne\",\n  \"b-id\": \"two\"\n}");
  EXPECT_EQ(mode_bits_of(file.path), 0600u);
  EXPECT_EQ(mode_bits_of(file.path.parent_path()), 0700u);
  EXPECT_EQ(file.store.get("a-id").value(), "o\"ne");
  ASSERT_TRUE(file.store.set("a-id", "replaced"));
  EXPECT_EQ(file.store.get("a-id").value(), "replaced");
  ASSERT_TRUE(file.store.remove("a-id"));
  ASSERT_TRUE(file.store.remove("never-there"));
  EXPECT_EQ(read_file(file.path), "{\n  \"b-id\": \"two\"\n}");
  // Nothing is left beside the file from the writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.path.parent_path()),
                          std::filesystem::directory_iterator{}),
            1);
}

TEST(SecretStore, DeleteOnAMissingFileWritesAnEmptyStore) {
  SecretFile file;
  ASSERT_TRUE(file.store.remove("x"));
  EXPECT_EQ(read_file(file.path), "{}");
  EXPECT_EQ(mode_bits_of(file.path), 0600u);
  EXPECT_EQ(mode_bits_of(file.path.parent_path()), 0700u);
}

TEST(SecretStore, ALooseDirectoryAndFileAreMadeOwnerOnly) {
  SecretFile file;
  std::filesystem::create_directories(file.path.parent_path());
  ::chmod(file.path.parent_path().c_str(), 0755);
  write_file(file.path, "{\"k\": \"v\"}", std::filesystem::perms(0644));
  ASSERT_TRUE(file.store.set("n", "m"));
  EXPECT_EQ(mode_bits_of(file.path), 0600u);
  EXPECT_EQ(mode_bits_of(file.path.parent_path()), 0700u);
  EXPECT_EQ(file.store.get("k").value(), "v");
}

TEST(SecretStore, UnreadableContentFailsAndIsNeverOverwritten) {
  for (const std::string content : {"[]", "", "{\"a\": 1}", "{\"a\": \"b\"", "null"}) {
    SecretFile file;
    std::filesystem::create_directories(file.path.parent_path());
    write_file(file.path, content);
    auto set = file.store.set("x", "y");
    ASSERT_FALSE(set) << content;
    EXPECT_EQ(set.error().kind, SecretStoreErrorKind::Json);
    EXPECT_TRUE(describe(set.error()).starts_with("failed to parse notification secret store at " + file.path.string() +
                                                  ": "))
        << describe(set.error());
    EXPECT_FALSE(file.store.get("x")) << content;
    EXPECT_FALSE(file.store.remove("x")) << content;
    EXPECT_EQ(read_file(file.path), content);
  }
}

// A link in the file's place is replaced by a file of our own; what it pointed at is neither
// read nor written.
TEST(SecretStore, ALinkInTheFilesPlaceIsReplacedNeverFollowed) {
  SecretFile file;
  std::filesystem::create_directories(file.path.parent_path());
  const auto elsewhere = write_file(file.dir / "elsewhere.json", "{\"planted\": \"value\"}");
  std::filesystem::create_symlink(elsewhere, file.path);
  EXPECT_EQ(file.store.get("planted").value(), std::nullopt);
  ASSERT_TRUE(file.store.set("id", "secret"));
  EXPECT_FALSE(std::filesystem::is_symlink(file.path));
  EXPECT_EQ(mode_bits_of(file.path), 0600u);
  EXPECT_EQ(read_file(elsewhere), "{\"planted\": \"value\"}");
  EXPECT_EQ(read_file(file.path), "{\n  \"id\": \"secret\"\n}");
}

TEST(SecretStore, DisabledSwitchIsExactWordInAnyAsciiCase) {
  struct Case {
    std::string value;
    bool disabled;
  };
  for (const auto& c : {Case{"disabled", true}, Case{"DISABLED", true}, Case{"DiSaBlEd", true},
                        Case{" disabled", false}, Case{"disabled ", false}, Case{"off", false}, Case{"", false}}) {
    SecretFile file;
    ScopedEnv variable(kSecretStoreVariable, c.value);
    EXPECT_EQ(secret_store_disabled(), c.disabled) << "'" << c.value << "'";
    auto set = file.store.set("id", "s");
    auto removed = file.store.remove("id");
    EXPECT_TRUE(removed) << c.value;
    if (c.disabled) {
      ASSERT_FALSE(set);
      EXPECT_EQ(describe(set.error()),
                "notification secret store is disabled by KESTRELYN_NOTIFICATION_SECRET_STORE=disabled");
      EXPECT_FALSE(file.store.get("id"));
      EXPECT_FALSE(std::filesystem::exists(file.path)) << "a disabled delete touches nothing";
    } else {
      EXPECT_TRUE(set) << c.value;
    }
  }
}

TEST(SecretStore, WriteFailureNamesTheActionAndThePath) {
  SecretFile file;
  // A file where the directory should be: nothing can be written under it.
  write_file(file.path.parent_path(), "not a directory");
  auto read = file.store.set("a", "1");
  ASSERT_FALSE(read);
  EXPECT_TRUE(describe(read.error()).starts_with("failed to read notification secret store at ")) << describe(read.error());
  auto set = FileSecretStore::write_secrets(file.path, {{"a", "1"}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().kind, SecretStoreErrorKind::Io);
  EXPECT_TRUE(describe(set.error()).starts_with("failed to create parent directory for notification secret store at " +
                                                file.path.string() + ": "))
      << describe(set.error());
  EXPECT_EQ(read_file(file.path.parent_path()), "not a directory");
}

}  // namespace
