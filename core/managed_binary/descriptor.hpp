#pragma once
// The static facts about one managed tool, and how its release asset is named per platform.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/managed_binary/error.hpp"

namespace kestrelyn::managed_binary {

// The platform an asset is chosen for: this build always asks for Linux on x86-64.
struct AssetPlatform {
  std::string_view os;
  std::string_view arch;
  std::string_view ext;  // the archive extension the tools publish for it
};

AssetPlatform this_platform();

// A name template with "{version}", "{os}", "{arch}" and "{ext}", or a function of the platform
// that gives a template which may still hold "{version}".
struct AssetResolver {
  std::variant<std::string_view, std::string_view (*)(const AssetPlatform&)> value;

  // The template filled with the version and the platform, or the function's text unchanged.
  std::string resolve(const AssetPlatform& platform, std::string_view version) const;
};

struct BinaryDescriptor {
  std::string_view binary_name;   // the executable's file name and the archive entry taken
  std::string_view repo;          // owner/name
  std::string_view display_name;
  std::vector<std::string> version_args;
  std::expected<std::string, BinaryError> (*parse_version)(std::string_view probe_output) = nullptr;
  // Download hosts; only "https://" URLs on one of these are fetched.
  std::vector<std::string> allowed_hosts;
  AssetResolver asset_resolver;
  std::optional<std::string_view> checksums_asset;  // a checksum list's name, with "{version}"
};

// Every occurrence of `from` in `text` replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The tag asked for: exactly one "v" before the version, however many it was written with.
std::string release_tag(std::string_view version);

// The release's version: its tag without any leading "v".
std::string release_version(std::string_view tag);

}  // namespace kestrelyn::managed_binary
