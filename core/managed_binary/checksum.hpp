#pragma once
// The three places a download's SHA-256 digest is read from: a checksum list published beside
// the assets, the digest the release service records per asset, and the release notes.

#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::managed_binary::checksum {

// 64 hexadecimal digits, after at most one "sha256:" prefix, in lower case; nothing otherwise.
std::optional<std::string> normalize_sha256(std::string_view text);

// An asset's `digest`: one "sha256:" is dropped, then normalize_sha256 (which may drop another).
std::optional<std::string> digest_from_asset_field(std::string_view text);

// The first line of a checksum list that names the asset and starts with a digest.
std::optional<std::string> parse_sha256_manifest(std::string_view text, std::string_view asset);

// The first digest standing on a line of the release notes that names the asset.
std::optional<std::string> scan_release_body_for_asset(std::string_view body, std::string_view asset);

}  // namespace kestrelyn::managed_binary::checksum
