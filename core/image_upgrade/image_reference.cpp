/*
 * Parses image references into a registry, a repository and a tag or digest. It peels the pieces
 * off in a fixed order: the digest after '@', then a leading registry host (only when the first
 * slash-separated piece looks like a host), then a tag after the last ':', and finally the
 * repository. Each piece must fully match its own RE2 pattern, and each pattern is built once as a
 * function-local static. resolve_registry_type reuses the same host rule to pick a stored-registry
 * code without validating anything. origin_of reduces http(s) URLs to a comparable scheme, host
 * and port.
 */
#include "core/image_upgrade/image_reference.hpp"
#include "base/text/ascii.hpp"

#include <cctype>
#include <vector>

#include <boost/url/parse.hpp>
#include <re2/re2.h>

namespace kestrelyn::image_upgrade {

namespace {

// Accepts dot-separated alphanumeric labels with inner hyphens, or a bracketed address of hex
// digits and colons. Either form may be followed by a port of one to five digits.
const RE2& host_pattern() {
  static const RE2 pattern(
      R"((?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?)*|\[[a-fA-F0-9:]+\])(?::[0-9]{1,5})?)");
  return pattern;
}

const RE2& repository_pattern() {
  static const RE2 pattern(R"([a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*(?:/[a-z0-9]+(?:(?:[._]|__|-+)[a-z0-9]+)*)*)");
  return pattern;
}

const RE2& tag_pattern() {
  static const RE2 pattern(R"([A-Za-z0-9_][A-Za-z0-9_.-]{0,127})");
  return pattern;
}

const RE2& digest_pattern() {
  static const RE2 pattern(R"([A-Za-z][A-Za-z0-9]*(?:[-_+.][A-Za-z][A-Za-z0-9]*)*:[0-9a-fA-F]{32,})");
  return pattern;
}

// FullMatch anchors both ends, so a valid prefix followed by anything else, such as '?' or a
// space, is rejected.
bool matches(const RE2& pattern, std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

bool is_public_host(std::string_view host) {
  return host == kPublicDomain || host == kPublicIndexHost || host == kPublicApiHost;
}

// The first piece names a registry when it looks like a host: a dot, a port, or "localhost".
bool names_registry(std::string_view piece) {
  // Example: in "localhost/app" and "reg.example:5000/app" the first piece is a registry. In
  // "library/nginx" it is a repository segment, so that reference goes to the public registry.
  return piece.find('.') != std::string_view::npos || piece.find(':') != std::string_view::npos ||
         piece == "localhost";
}

// Always returns at least one label: an empty host gives one empty label, and "a..b" gives "a", ""
// and "b".
std::vector<std::string_view> split_labels(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels;
}

}  // namespace

std::expected<ImageReference, std::string> parse_image_reference(std::string_view text) {
  if (text.empty()) return std::unexpected("empty image reference");
  if (text.size() > 1024) return std::unexpected("image reference too long");

  std::string_view name_part = text;
  std::optional<std::string_view> digest;
  // The digest is split at the first '@' before anything else, so the ':' inside "sha256:..." is
  // never taken for a tag separator.
  if (auto at = text.find('@'); at != std::string_view::npos) {
    name_part = text.substr(0, at);
    digest = text.substr(at + 1);
    if (!matches(digest_pattern(), *digest)) return std::unexpected("invalid digest '" + std::string(*digest) + "'");
  }

  std::optional<std::string_view> registry;
  std::string_view remainder = name_part;
  // Only the piece before the first '/' can be a host. A name without any slash is all repository,
  // even "localhost".
  if (auto slash = name_part.find('/'); slash != std::string_view::npos && names_registry(name_part.substr(0, slash))) {
    registry = name_part.substr(0, slash);
    remainder = name_part.substr(slash + 1);
    if (!matches(host_pattern(), *registry)) {
      return std::unexpected("invalid registry host '" + std::string(*registry) + "'");
    }
  }

  std::string_view repository = remainder;
  std::optional<std::string_view> tag;
  // A ':' with a '/' after it is not treated as a tag separator. That text stays in the
  // repository, where the repository pattern rejects it; "app:1.2" gives tag "1.2".
  if (auto colon = remainder.rfind(':');
      colon != std::string_view::npos && remainder.substr(colon + 1).find('/') == std::string_view::npos) {
    repository = remainder.substr(0, colon);
    tag = remainder.substr(colon + 1);
    if (!matches(tag_pattern(), *tag)) return std::unexpected("invalid tag '" + std::string(*tag) + "'");
  }
  if (repository.size() > 255 || !matches(repository_pattern(), repository)) {
    return std::unexpected("invalid repository name '" + std::string(repository) + "'");
  }

  ImageReference parsed;
  // A digest wins over a tag: "nginx:1.25@sha256:..." keeps only the digest as the reference, and
  // a bare name gets "latest".
  parsed.reference = digest ? std::string(*digest) : tag ? std::string(*tag) : std::string("latest");
  // A missing registry, "docker.io" and "index.docker.io" all become the bare API host with no
  // scheme, unlike every other registry.
  if (!registry || is_public_host(*registry)) {
    parsed.registry = std::string(kPublicApiHost);
  } else {
    parsed.registry = "https://" + std::string(*registry);
  }
  parsed.repository = std::string(repository);
  // Example: "nginx" gives registry "registry-1.docker.io" and repository "library/nginx", while
  // "user/app" keeps its repository unchanged.
  if (parsed.registry == kPublicApiHost && repository.find('/') == std::string_view::npos) {
    parsed.repository = "library/" + parsed.repository;
  }
  return parsed;
}

// Never fails. Text that parse_image_reference would reject still gets "dockerhub" or "custom", by
// the same host rule.
RegistryType resolve_registry_type(std::string_view text) {
  auto name_part = text.substr(0, text.find('@'));
  std::string_view host;
  if (auto slash = name_part.find('/'); slash != std::string_view::npos && names_registry(name_part.substr(0, slash))) {
    host = name_part.substr(0, slash);
  }
  const std::string url = "https://" + std::string(host);
  if (host.empty() || is_public_host(host)) return {"dockerhub", std::string(kPublicLegacyIndexUrl)};
  if (host == "ghcr.io") return {"ghcr", url};
  if (host == "quay.io") return {"quay", url};
  if (host == "registry.gitlab.com") return {"gitlab_cr", url};
  if (host.size() > 10 && host.ends_with(".azurecr.io")) return {"azure_cr", url};
  auto labels = split_labels(host);
  // Example: "123.dkr.ecr.eu-west-1.amazonaws.com" splits into six labels, with "dkr" second,
  // "ecr" third and "amazonaws", "com" last.
  if (labels.size() >= 6 && labels[1] == "dkr" && labels[2] == "ecr" && labels[labels.size() - 2] == "amazonaws" &&
      labels.back() == "com") {
    return {"aws_ecr", url};
  }
  return {"custom", url};
}

std::optional<Origin> origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  Origin origin{text::lower_ascii(parsed->scheme()), text::lower_ascii(parsed->host()), std::string(parsed->port())};
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  if (origin.host.empty()) return std::nullopt;
  if (origin.port.empty()) origin.port = origin.scheme == "https" ? "443" : "80";
  return origin;
}

}  // namespace kestrelyn::image_upgrade
