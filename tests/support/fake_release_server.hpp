#pragma once
// A loopback HTTPS server standing in for the release service, which is on the internet. It
// makes its own certificate authority at start (tests trust it through SSL_CERT_FILE) and
// serves what the test published: release records, assets and checksum lists, redirects and
// refusals. It keeps the requests it got.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrelyn::test {

struct ReleaseFile {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::vector<std::pair<std::string, std::string>> headers;  // Location, for a redirect
  // Sends this many bytes of the body, then nothing more until the server stops.
  std::optional<std::size_t> stall_after;
};

class FakeReleaseServer {
 public:
  FakeReleaseServer();
  ~FakeReleaseServer();
  FakeReleaseServer(const FakeReleaseServer&) = delete;
  FakeReleaseServer& operator=(const FakeReleaseServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:PORT"
  std::string host() const;      // "127.0.0.1:PORT"
  const std::string& ca_pem() const;
  // The CA written as a PEM file in `directory`, for SSL_CERT_FILE.
  std::filesystem::path write_ca_file(const std::filesystem::path& directory) const;

  // Served for GET on exactly this path; a later put replaces an earlier one.
  void put(const std::string& path, ReleaseFile file);
  // Paths requested so far, in order, and the User-Agent each came with.
  std::vector<std::pair<std::string, std::string>> requests() const;
  std::vector<std::string> paths() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct ArchiveEntry {
  std::string path;
  std::string contents;
  bool directory = false;
};

std::string tar_gz(const std::vector<ArchiveEntry>& entries);
// With `encrypt_first`, the entries are stored encrypted (traditional zip encryption).
std::string zip(const std::vector<ArchiveEntry>& entries, bool encrypt_first = false);
std::string sha256_hex(const std::string& bytes);

// The fake trivy's bytes with its settings appended: the version it reports, and the exit
// status of its version probe.
std::string fake_trivy_bytes(const std::string& version, int probe_exit = 0);

struct PublishOptions {
  bool latest = true;
  // The digest written in the checksum list for the asset; the real one when none.
  std::optional<std::string> listed_digest;
  // The asset's bytes; a tar.gz holding the fake trivy under "trivy" when none.
  std::optional<std::string> asset;
  bool list_asset = true;  // false: the checksum list does not name the asset
};

struct PublishedRelease {
  std::string tag;
  std::string asset_name;
  std::string asset_path;
  std::string digest;
  std::uint64_t asset_size = 0;
};

// A trivy release for Linux on x86-64 as the release service lays it out: the release record at
// /repos/aquasecurity/trivy/releases/tags/v{version} (and /latest), the asset and the checksum
// list below /aquasecurity/trivy/releases/download/v{version}/.
PublishedRelease publish_trivy_release(FakeReleaseServer& server, const std::string& version,
                                       PublishOptions options = {});

// The fake cloudflared's bytes with the version it reports appended.
std::string fake_cloudflared_bytes(const std::string& version);

// A cloudflared release as the release service lays it out: no checksum list, the asset for
// Linux on x86-64 ("cloudflared-linux-amd64", the executable itself) carrying its digest in its
// record (`listed_digest` in place of the real one), published as the latest release.
PublishedRelease publish_cloudflared_release(FakeReleaseServer& server, const std::string& version,
                                             std::optional<std::string> listed_digest = std::nullopt);

}  // namespace kestrelyn::test
