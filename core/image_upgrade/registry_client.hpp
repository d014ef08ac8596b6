#pragma once
// Which manifest digest a registry serves for an image right now: one HEAD of the manifest
// through the registry API v2 (after a pull-token exchange for the public registry), answered
// by the Docker-Content-Digest header. Nothing is cached, retried or logged here; a rate limit
// is handed back with the registry's Retry-After so the caller decides when to ask again.
//
// Credentials travel only where they were meant to: a redirect to another origin (scheme, host
// or port) is followed without the Authorization header, and only the public registry itself
// gets the token exchange.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/image_upgrade/image_reference.hpp"
#include "ipc-types/image/registry_credential_params.hpp"

namespace kestrelyn::image_upgrade {

enum class RegistryErrorKind {
  RateLimited,  // "rate limited"
  Message,      // the text itself
  Http,         // the HTTP client's text
};

struct RegistryError {
  RegistryErrorKind kind{RegistryErrorKind::Message};
  std::string text;
  std::optional<std::uint64_t> retry_after_seconds;

  static RegistryError rate_limited(std::optional<std::uint64_t> seconds) {
    return {RegistryErrorKind::RateLimited, {}, seconds};
  }
  static RegistryError message(std::string text) { return {RegistryErrorKind::Message, std::move(text), {}}; }
  static RegistryError http(std::string text) { return {RegistryErrorKind::Http, std::move(text), {}}; }
  friend bool operator==(const RegistryError&, const RegistryError&) = default;
};

std::string describe(const RegistryError& error);

class RemoteDigestResolver {
 public:
  virtual ~RemoteDigestResolver() = default;
  virtual boost::asio::awaitable<std::expected<std::string, RegistryError>> get_remote_digest(
      ImageReference image, std::optional<ipc::RegistryCredentialParams> credentials,
      async::CancellationToken token) const = 0;
};

struct RegistryClientOptions {
  // The whole of one request, redirects included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  int max_redirects{5};
  // Where the public registry's pull tokens come from.
  std::string token_url{kPublicTokenUrl};
};

class RegistryClient final : public RemoteDigestResolver {
 public:
  explicit RegistryClient(RegistryClientOptions options = {}) : options_(std::move(options)) {}

  boost::asio::awaitable<std::expected<std::string, RegistryError>> get_remote_digest(
      ImageReference image, std::optional<ipc::RegistryCredentialParams> credentials,
      async::CancellationToken token) const override;

 private:
  RegistryClientOptions options_;
};

// The Accept value of the manifest request: list and index types first, so a multi-platform
// image answers with the digest of its list.
inline constexpr std::string_view kManifestAccept =
    "application/vnd.docker.distribution.manifest.list.v2+json, application/vnd.oci.image.index.v1+json, "
    "application/vnd.docker.distribution.manifest.v2+json";

// "{base}/v2/{repository}/manifests/{reference}", each part percent-encoded as path segments.
std::expected<std::string, RegistryError> manifest_url(std::string_view base, std::string_view repository,
                                                       std::string_view reference);

// The token request for a repository's pull scope, its query encoded.
std::expected<std::string, RegistryError> token_request_url(std::string_view token_url, std::string_view repository);

// Seconds from a Retry-After value: visible ASCII and tabs only, a decimal count (an optional
// "+") that fits 64 bits after trimming; none for anything else, an HTTP date included.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> value);

// A non-2xx answer: 429 and 503 are rate limits; anything else "{label} returned {status}: {body}".
RegistryError response_error(std::string_view label, unsigned status, std::optional<std::string_view> retry_after,
                             std::string_view body);

// "Basic" with "username:password", the password decoded from the stored credential.
std::string basic_authorization(const ipc::RegistryCredentialParams& credentials);

}  // namespace kestrelyn::image_upgrade
