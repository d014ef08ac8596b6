/*
 * Pins, for every BinaryError constructor, the text from describe, the code of a failed install
 * item and the dispatch error built by to_dispatch_error. That dispatch error is always Coded, its
 * text equals describe, and it carries no details.
 */
#include "core/managed_binary/error.hpp"

#include <system_error>

#include <gtest/gtest.h>

namespace kestrelyn::managed_binary {
namespace {

struct ErrorCase {
  BinaryError error;
  const char* text;
  const char* code;       // of a failed install item
  const char* wire_code;  // of a procedure error
  int status;
};

TEST(BinaryErrors, EachKindHasItsTextCodeAndStatus) {
  // Statuses fall in groups: 412 for a missing binary, 502 for failures reaching or trusting the
  // release source, 404 for a missing release or asset, 499 for cancellation and 500 for local
  // failures. The wire code of not_installed is tool-specific for trivy and cloudflared, but Trivy
  // with a capital falls back to binary_not_installed. other shares io_error with io, and io shows
  // only the system error's message.
  const ErrorCase cases[] = {
      {BinaryError::not_installed("trivy"), "trivy is not installed", "binary_not_installed", "trivy_not_installed", 412},
      {BinaryError::not_installed("cloudflared"), "cloudflared is not installed", "binary_not_installed",
       "cloudflared_not_installed", 412},
      {BinaryError::not_installed("Trivy"), "Trivy is not installed", "binary_not_installed", "binary_not_installed", 412},
      {BinaryError::network("aquasecurity/trivy: refused"),
       "network unreachable while talking to GitHub: aquasecurity/trivy: refused", "github_unreachable",
       "github_unreachable", 502},
      {BinaryError::checksum_mismatch("a.tgz", "aa", "bb"), "checksum mismatch for a.tgz: expected aa, got bb",
       "checksum_mismatch", "checksum_mismatch", 502},
      {BinaryError::untrusted_url("https://x/y"), "download URL is not in the trusted origin allowlist: https://x/y",
       "untrusted_download_url", "untrusted_download_url", 502},
      {BinaryError::release_not_found("aquasecurity/trivy", "v9"), "github release v9 not found for aquasecurity/trivy",
       "release_not_found", "release_not_found", 404},
      {BinaryError::asset_not_found("aquasecurity/trivy", "v1", "a.tgz"),
       "no release asset matched a.tgz for aquasecurity/trivy@v1", "release_asset_not_found",
       "release_asset_not_found", 404},
      {BinaryError::archive_extract("/d/a.download", "entry trivy not found in archive"),
       "failed to extract archive /d/a.download: entry trivy not found in archive", "archive_extract_failed",
       "archive_extract_failed", 500},
      {BinaryError::not_executable("/d/trivy"), "installed binary at /d/trivy is not executable",
       "binary_not_executable", "binary_not_executable", 500},
      {BinaryError::version_parse("x"), "could not parse version output: x", "version_parse_failed",
       "version_parse_failed", 500},
      {BinaryError::checksum_unavailable("a.tgz", "not in manifest"), "checksum for a.tgz not available: not in manifest",
       "checksum_lookup_failed", "checksum_lookup_failed", 502},
      {BinaryError::extract_task("boom"), "extract task failed: boom", "extract_task_failed", "extract_task_failed", 500},
      {BinaryError::version_json("bad"), "failed to serialize version.json: bad", "version_json_serialize_failed",
       "version_json_serialize_failed", 500},
      {BinaryError::io(std::make_error_code(std::errc::permission_denied)), "Permission denied", "io_error", "io_error",
       500},
      {BinaryError::cancelled(), "operation cancelled", "cancelled", "cancelled", 499},
      {BinaryError::other("install stream closed"), "install stream closed", "io_error", "io_error", 500},
  };
  // Each case is checked on all three outputs, and the dispatch text must match describe word for
  // word.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.error), c.text);
    EXPECT_EQ(error_code(c.error), c.code) << c.text;
    auto dispatch = to_dispatch_error(c.error);
    EXPECT_EQ(dispatch.kind, backend_host::DispatchErrorKind::Coded) << c.text;
    EXPECT_EQ(dispatch.code, c.wire_code) << c.text;
    EXPECT_EQ(dispatch.status, c.status) << c.text;
    EXPECT_EQ(dispatch.text, c.text);
    EXPECT_FALSE(dispatch.details);
  }
}

}  // namespace
}  // namespace kestrelyn::managed_binary
