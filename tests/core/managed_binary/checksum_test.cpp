/*
 * Checks how SHA-256 digests are accepted and where they are found for a named asset.
 * normalize_sha256 and digest_from_asset_field turn a raw value into a lower-case 64-digit hex
 * digest or nothing. parse_sha256_manifest reads checksum lists, and scan_release_body_for_asset
 * also reads free-form release notes.
 */
#include "core/managed_binary/checksum.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrelyn::managed_binary::checksum {
namespace {

// The same digest in lower and upper case, plus a different one, so cases can tell which listed
// line was picked.
const std::string kLower = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kUpper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
const std::string kOther = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

struct DigestCase {
  std::string input;
  std::optional<std::string> normalized;
  std::optional<std::string> from_asset_field;
};

TEST(Checksum, NormalizesDigestsAndAssetFields) {
  // normalize_sha256 takes exactly 64 hex digits in either case, optionally after one lower-case
  // sha256: prefix, and returns them in lower case. A wrong-case prefix, a missing colon, 63 or 65
  // digits, a leading space, a non-hex digit or an empty value give nothing.
  const DigestCase cases[] = {
      {kLower, kLower, kLower},
      {"sha256:" + kUpper, kLower, kLower},
      // One prefix is dropped by each step: only the asset field takes two.
      {"sha256:sha256:" + kLower, std::nullopt, kLower},
      {"SHA256:" + kLower, std::nullopt, std::nullopt},
      {"sha256" + kLower, std::nullopt, std::nullopt},
      {kLower + "0", std::nullopt, std::nullopt},
      {kLower.substr(0, 63), std::nullopt, std::nullopt},
      {" " + kLower, std::nullopt, std::nullopt},
      {kLower.substr(0, 63) + "g", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"sha256:", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_sha256(c.input), c.normalized) << c.input;
    EXPECT_EQ(digest_from_asset_field(c.input), c.from_asset_field) << c.input;
  }
}

struct ListCase {
  const char* name;
  std::string text;
  std::optional<std::string> manifest;
  std::optional<std::string> body;
};

TEST(Checksum, FindsTheAssetsDigestInListsAndReleaseNotes) {
  const std::string asset = "trivy_0.50.1_Linux-64bit.tar.gz";
  // Manifest lines are a digest, then spaces or a * binary marker, then the name; CRLF and a
  // missing final line feed are accepted. The name must match exactly in case and length. Only the
  // release-body scan also finds a digest after the name, as in table rows or back-quoted sha256:
  // values.
  const ListCase cases[] = {
      {"two spaces", kOther + "  trivy_0.50.1_Linux-ARM64.tar.gz\n" + kLower + "  " + asset + "\n", kLower, kLower},
      {"binary marker", kUpper + " *" + asset + "\r\n", kLower, kLower},
      {"last line without a line feed", kLower + "  " + asset, kLower, kLower},
      // A line naming the asset without a digest in front is passed over for a later one.
      {"non-digest first word", "see " + asset + "\n" + kLower + "  " + asset + "\n", kLower, kLower},
      {"table row", "| " + asset + " | " + kLower + " |\n", std::nullopt, kLower},
      {"back-quoted prefixed digest", "- `" + asset + "`: `sha256:" + kLower + "`\n", std::nullopt, kLower},
      {"a longer name is another asset", kLower + "  " + asset + ".sig\n", std::nullopt, std::nullopt},
      {"name in another case", kLower + "  TRIVY_0.50.1_Linux-64bit.tar.gz\n", std::nullopt, std::nullopt},
      {"not listed", kLower + "  trivy_0.50.1_macOS-64bit.tar.gz\n", std::nullopt, std::nullopt},
      {"unicode spaces split words", kLower + "\u00a0\u2003" + asset + "\n", kLower, kLower},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both readers get every text, so each case states what each one finds.
    EXPECT_EQ(parse_sha256_manifest(c.text, asset), c.manifest) << c.name;
    EXPECT_EQ(scan_release_body_for_asset(c.text, asset), c.body) << c.name;
  }
}

}  // namespace
}  // namespace kestrelyn::managed_binary::checksum
