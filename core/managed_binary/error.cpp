/*
 * Builds BinaryError values whose three string slots hold each kind's fields, in the order shown
 * beside the enum. It turns each kind into display text, a stable code and an HTTP status.
 * describe and error_code read the slots in the order the factory functions filled them.
 * to_dispatch_error combines both results with a status.
 */
#include "core/managed_binary/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::managed_binary {

using Kind = BinaryErrorKind;

BinaryError BinaryError::not_installed(std::string tool) { return {Kind::NotInstalled, std::move(tool), {}, {}}; }
BinaryError BinaryError::network(std::string message) { return {Kind::NetworkUnreachable, std::move(message), {}, {}}; }
BinaryError BinaryError::checksum_mismatch(std::string asset, std::string expected, std::string actual) {
  return {Kind::ChecksumMismatch, std::move(asset), std::move(expected), std::move(actual)};
}
BinaryError BinaryError::untrusted_url(std::string url) { return {Kind::UntrustedUrl, std::move(url), {}, {}}; }
BinaryError BinaryError::release_not_found(std::string repo, std::string tag) {
  return {Kind::ReleaseNotFound, std::move(repo), std::move(tag), {}};
}
BinaryError BinaryError::asset_not_found(std::string repo, std::string tag, std::string asset) {
  return {Kind::AssetNotFound, std::move(repo), std::move(tag), std::move(asset)};
}
BinaryError BinaryError::archive_extract(std::string archive, std::string message) {
  return {Kind::ArchiveExtract, std::move(archive), std::move(message), {}};
}
BinaryError BinaryError::not_executable(std::string path) { return {Kind::NotExecutable, std::move(path), {}, {}}; }
BinaryError BinaryError::version_parse(std::string message) { return {Kind::VersionParse, std::move(message), {}, {}}; }
BinaryError BinaryError::checksum_unavailable(std::string asset, std::string reason) {
  return {Kind::ChecksumUnavailable, std::move(asset), std::move(reason), {}};
}
BinaryError BinaryError::extract_task(std::string message) { return {Kind::ExtractTask, std::move(message), {}, {}}; }
BinaryError BinaryError::version_json(std::string message) { return {Kind::VersionJson, std::move(message), {}, {}}; }
// Only the message text is kept, not the numeric code, so two io errors compare equal when their
// texts match.
BinaryError BinaryError::io(std::error_code code) { return {Kind::Io, code.message(), {}, {}}; }
BinaryError BinaryError::io_text(std::string text) { return {Kind::Io, std::move(text), {}, {}}; }
// All three slots stay empty; describe supplies fixed text for this kind.
BinaryError BinaryError::cancelled() { return {Kind::Cancelled, {}, {}, {}}; }
BinaryError BinaryError::other(std::string message) { return {Kind::Other, std::move(message), {}, {}}; }

// Each case reads the slots in the order its factory filled them, not in the order of the message.
// asset_not_found("a/b", "v1", "x.tar.gz") gives "no release asset matched x.tar.gz for a/b@v1",
// and release_not_found prints the tag before the repo.
std::string describe(const BinaryError& e) {
  switch (e.kind) {
    case Kind::NotInstalled: return fmt::format("{} is not installed", e.first);
    case Kind::NetworkUnreachable: return fmt::format("network unreachable while talking to GitHub: {}", e.first);
    case Kind::ChecksumMismatch: return fmt::format("checksum mismatch for {}: expected {}, got {}", e.first, e.second, e.third);
    case Kind::UntrustedUrl: return fmt::format("download URL is not in the trusted origin allowlist: {}", e.first);
    case Kind::ReleaseNotFound: return fmt::format("github release {} not found for {}", e.second, e.first);
    case Kind::AssetNotFound: return fmt::format("no release asset matched {} for {}@{}", e.third, e.first, e.second);
    case Kind::ArchiveExtract: return fmt::format("failed to extract archive {}: {}", e.first, e.second);
    case Kind::NotExecutable: return fmt::format("installed binary at {} is not executable", e.first);
    case Kind::VersionParse: return fmt::format("could not parse version output: {}", e.first);
    case Kind::ChecksumUnavailable: return fmt::format("checksum for {} not available: {}", e.first, e.second);
    case Kind::ExtractTask: return fmt::format("extract task failed: {}", e.first);
    case Kind::VersionJson: return fmt::format("failed to serialize version.json: {}", e.first);
    // The stored text is the whole message, with no prefix.
    case Kind::Io: return e.first;
    case Kind::Cancelled: return "operation cancelled";
    case Kind::Other: return e.first;
  }
  // Reached only for a kind value outside the enumerators.
  return e.first;
}

std::string_view error_code(const BinaryError& e) {
  switch (e.kind) {
    case Kind::NotInstalled: return "binary_not_installed";
    case Kind::NetworkUnreachable: return "github_unreachable";
    case Kind::ChecksumMismatch: return "checksum_mismatch";
    case Kind::UntrustedUrl: return "untrusted_download_url";
    case Kind::ReleaseNotFound: return "release_not_found";
    case Kind::AssetNotFound: return "release_asset_not_found";
    case Kind::ArchiveExtract: return "archive_extract_failed";
    case Kind::NotExecutable: return "binary_not_executable";
    case Kind::VersionParse: return "version_parse_failed";
    case Kind::ChecksumUnavailable: return "checksum_lookup_failed";
    case Kind::ExtractTask: return "extract_task_failed";
    case Kind::VersionJson: return "version_json_serialize_failed";
    case Kind::Cancelled: return "cancelled";
    // Io and Other are indistinguishable by code; only their display text differs.
    case Kind::Io:
    case Kind::Other: return "io_error";
  }
  return "io_error";
}

// The status starts at 500 and the code starts as error_code's. A NotInstalled kind gets 412.
// Network, checksum, untrusted-URL and checksum-lookup failures get 502. A missing release or
// asset gets 404, and Cancelled gets 499.
backend_host::DispatchError to_dispatch_error(const BinaryError& e) {
  std::uint16_t status = 500;
  std::string code(error_code(e));
  switch (e.kind) {
    case Kind::NotInstalled:
      status = 412;
      // Exact name match: not_installed("trivy") gives "trivy_not_installed" with 412, while any
      // other tool keeps "binary_not_installed".
      if (e.first == "trivy") code = "trivy_not_installed";
      if (e.first == "cloudflared") code = "cloudflared_not_installed";
      break;
    case Kind::NetworkUnreachable:
    case Kind::ChecksumMismatch:
    case Kind::UntrustedUrl:
    case Kind::ChecksumUnavailable: status = 502; break;
    case Kind::ReleaseNotFound:
    case Kind::AssetNotFound: status = 404; break;
    case Kind::Cancelled: status = 499; break;
    // Io, Other, extraction, version and executable failures all fall here.
    default: status = 500; break;
  }
  return backend_host::DispatchError::coded(std::move(code), status, describe(e));
}

}  // namespace kestrelyn::managed_binary
