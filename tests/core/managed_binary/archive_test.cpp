/*
 * Exercises extract_to_install_path, which takes an asset name, the downloaded file, the entry
 * name to find and the install path, and writes the named executable there. Archives built by the
 * test support helpers cover tar.gz, tgz and zip layouts, bare files, missing entries, non-archive
 * bytes, an encrypted entry and every truncation of a valid archive. Failures must report
 * ArchiveExtract with the archive path, or Io when the file is absent.
 */
#include "core/managed_binary/archive.hpp"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/fake_release_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::managed_binary::archive {
namespace {

using test::ArchiveEntry;

// Reads a whole file as bytes; a file that cannot be opened reads as empty.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// error_part is a piece that the failure description must contain; it is unused when extraction
// succeeds.
struct ExtractCase {
  const char* name;
  std::string asset_name;
  std::string bytes;
  std::optional<std::string> extracted;  // none: the extraction fails
  std::string error_part;
};

TEST(ArchiveExtraction, TakesOnlyTheNamedExecutable) {
  test::TempDir dir;
  const std::string exe = "\x7f" "ELF binary";
  // Only an entry whose last path part equals the name counts, and the first one wins over a later
  // copy. Directories are passed over, and the suffix test is case-sensitive, so .TAR.GZ is copied
  // as a plain file. Names such as trivy-helper or trivyx do not match.
  const ExtractCase cases[] = {
      {"tar.gz in a folder", "t.tar.gz",
       test::tar_gz({{"README.md", "readme"}, {"trivy-0.50/trivy", exe}, {"trivy-0.50/trivy", "second copy"}}), exe, ""},
      {"a folder named like the tool comes first", "t.tgz", test::tar_gz({{"trivy/", "", true}, {"trivy/trivy", exe}}),
       exe, ""},
      {"zip in a folder", "t.zip", test::zip({{"docs/trivy.md", "doc"}, {"bin/", "", true}, {"bin/trivy", exe}}), exe, ""},
      {"upper-case suffix is the file itself", "t.TAR.GZ", "raw bytes", std::string("raw bytes"), ""},
      {"a bare executable", "trivy", exe, exe, ""},
      {"tar.gz without the entry", "t.tar.gz", test::tar_gz({{"bin/trivy-helper", exe}, {"trivy.d/x", "x"}}),
       std::nullopt, "entry trivy not found in archive"},
      {"zip without the entry", "t.zip", test::zip({{"trivyx", exe}}), std::nullopt, "entry trivy not found in archive"},
      {"not gzip", "t.tar.gz", "plain text, not an archive", std::nullopt, "failed to extract archive "},
      {"not zip", "t.zip", "plain text, not an archive", std::nullopt, "failed to extract archive "},
  };
  for (const auto& c : cases) {
    const auto archive = test::write_file(dir / "asset.download", c.bytes);
    const auto target = dir / "trivy";
    // Removes the previous case's output so a failed extraction cannot pass on a leftover file.
    std::filesystem::remove(target);
    auto done = extract_to_install_path(c.asset_name, archive, "trivy", target);
    if (c.extracted) {
      ASSERT_TRUE(done) << c.name << ": " << describe(done.error());
      EXPECT_EQ(read(target), *c.extracted) << c.name;
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().kind, BinaryErrorKind::ArchiveExtract) << c.name;
      EXPECT_NE(describe(done.error()).find(c.error_part), std::string::npos) << c.name << ": " << describe(done.error());
      EXPECT_NE(describe(done.error()).find(archive.string()), std::string::npos) << c.name;
    }
    // Extraction reads the archive without altering it, whatever the outcome.
    EXPECT_EQ(read(archive), c.bytes) << c.name << ": the archive is left as it was";
  }
}

TEST(ArchiveExtraction, AnEncryptedZipEntryBeforeTheToolFails) {
  std::string bytes;
  try {
    // The final true asks the helper for encrypted entries; the helper throws when the local
    // libarchive cannot write them.
    bytes = test::zip({{"secret.txt", "hidden"}, {"trivy", "exe"}}, true);
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "this libarchive cannot write encrypted zip entries";
  }
  test::TempDir dir;
  const auto archive = test::write_file(dir / "a.zip.download", bytes);
  // The encrypted entry comes before trivy in the archive, and the extraction must fail with
  // ArchiveExtract.
  auto done = extract_to_install_path("a.zip", archive, "trivy", dir / "trivy");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, BinaryErrorKind::ArchiveExtract);
}

TEST(ArchiveExtraction, AMissingArchiveIsAnIoError) {
  test::TempDir dir;
  // A missing downloaded file is an Io error, not an extraction error.
  auto done = extract_to_install_path("a.tar.gz", dir / "missing", "trivy", dir / "trivy");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, BinaryErrorKind::Io);
}

TEST(ArchiveExtraction, EveryTruncationOfAnAssetExtractsOrFailsCleanly) {
  test::TempDir dir;
  // A 3000-byte executable makes many cut points fall inside its data.
  const std::string exe(3000, 'x');
  for (const auto& [asset_name, bytes] :
       {std::pair<std::string, std::string>{"t.tar.gz", test::tar_gz({{"a", "aaa"}, {"d/trivy", exe}})},
        std::pair<std::string, std::string>{"t.zip", test::zip({{"a", "aaa"}, {"d/trivy", exe}})}}) {
    // Every prefix from empty to whole is tried. Each must either yield the complete executable or
    // fail as ArchiveExtract, never a partial file or another kind.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
      const auto archive = test::write_file(dir / "cut.download", bytes.substr(0, length));
      auto done = extract_to_install_path(asset_name, archive, "trivy", dir / "trivy");
      if (done) {
        EXPECT_EQ(read(dir / "trivy"), exe) << asset_name << " cut at " << length;
      } else {
        EXPECT_EQ(done.error().kind, BinaryErrorKind::ArchiveExtract) << asset_name << " cut at " << length;
      }
    }
  }
}

}  // namespace
}  // namespace kestrelyn::managed_binary::archive
