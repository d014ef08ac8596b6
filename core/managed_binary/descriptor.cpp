/*
 * Fills a tool's asset-name template for the fixed Linux x86-64 platform and converts between
 * release tags and versions.
 */
#include "core/managed_binary/descriptor.hpp"

namespace kestrelyn::managed_binary {

AssetPlatform this_platform() { return {"linux", "x86_64", "tar.gz"}; }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without end, so the text is returned as it is.
  if (from.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Searching resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again.
    at += to.size();
  }
  return text;
}

std::string AssetResolver::resolve(const AssetPlatform& platform, std::string_view version) const {
  if (const auto* function = std::get_if<1>(&value)) return std::string((*function)(platform));
  auto name = replace_all(std::string(std::get<0>(value)), "{version}", version);
  name = replace_all(std::move(name), "{os}", platform.os);
  name = replace_all(std::move(name), "{arch}", platform.arch);
  return replace_all(std::move(name), "{ext}", platform.ext);
}

std::string release_version(std::string_view tag) {
  while (tag.starts_with('v')) tag.remove_prefix(1);
  return std::string(tag);
}

std::string release_tag(std::string_view version) { return "v" + release_version(version); }

}  // namespace kestrelyn::managed_binary
