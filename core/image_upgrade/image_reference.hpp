#pragma once
// Image references as the upgrade checks read them: which registry serves an image, under which
// repository, and by which tag or digest; and which kind of stored registry its credentials
// belong to.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::image_upgrade {

// The public registry's names. Unqualified references ("nginx") belong to it.
inline constexpr std::string_view kPublicDomain = "docker.io";
inline constexpr std::string_view kPublicIndexHost = "index.docker.io";
inline constexpr std::string_view kPublicApiHost = "registry-1.docker.io";
inline constexpr std::string_view kPublicLegacyIndexUrl = "https://index.docker.io/v1/";
inline constexpr std::string_view kPublicTokenUrl = "https://auth.docker.io/token";
inline constexpr std::string_view kPublicTokenService = "registry.docker.io";

struct ImageReference {
  // The public registry's API host, bare; any other registry as "https://host[:port]".
  std::string registry;
  // "library/nginx" for the public registry's single-segment names.
  std::string repository;
  // The digest after "@" when there is one, else the tag, else "latest".
  std::string reference;
  friend bool operator==(const ImageReference&, const ImageReference&) = default;
};

// Splits and checks a reference against the reference grammar (lower-case path components, a
// host name or address with an optional port, a tag of word characters, an algorithm:hex
// digest), so nothing that reaches a request URL or a token scope can change its meaning. The
// error names what was wrong.
std::expected<ImageReference, std::string> parse_image_reference(std::string_view text);

struct RegistryType {
  // "dockerhub", "ghcr", "quay", "gitlab_cr", "aws_ecr", "azure_cr" or "custom".
  std::string code;
  // "https://" and the host (with its port), or the public registry's legacy index URL.
  std::string url;
  friend bool operator==(const RegistryType&, const RegistryType&) = default;
};

// The stored-registry type a reference's credentials are kept under; total.
RegistryType resolve_registry_type(std::string_view text);

// The scheme, host and port of an http(s) URL, lower-cased, the port made explicit; none for
// anything else. Two URLs are the same origin when these agree.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};
std::optional<Origin> origin_of(std::string_view url);

}  // namespace kestrelyn::image_upgrade
