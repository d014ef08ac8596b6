/*
 * Serves published release files over loopback TLS and builds the pieces a release is made of.
 * State::serve records each target with its User-Agent and copies the matching ReleaseFile under
 * one mutex. It answers a JSON 404 when nothing matches, and it can cut a reply partway through
 * the body. put fills the same map from the test thread, so puts and requests may interleave. The
 * archive helpers use libarchive to write tar.gz or zip into memory. The publish functions
 * assemble an asset, its digest, a checksum list where one is used and a release record, then put
 * each at the path a client asks for.
 */
#include "tests/support/fake_release_server.hpp"


#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "tests/support/build_paths.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/loopback_tls.hpp"

namespace kestrelyn::test {

struct FakeReleaseServer::State {
  std::map<std::string, ReleaseFile> files;
  std::string ca_pem;
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  // Last, so its handlers are joined before the files they serve are gone.
  std::unique_ptr<LoopbackServer> server;

  void serve(const LoopbackRequest& request, LoopbackExchange& exchange) {
    // The file is copied out under the lock and the reply is built after the lock is released, so
    // a put that runs at the same time cannot change a reply already being built.
    ReleaseFile file;
    bool found = false;
    {
      std::lock_guard lock(mutex);
      seen.emplace_back(request.target, request.header("User-Agent").value_or(""));
      if (auto it = files.find(request.target); it != files.end()) {
        file = it->second;
        found = true;
      }
    }
    // An unknown path gets status 404 with a JSON body and content type, and no extra headers.
    if (!found) {
      file.status = 404;
      file.content_type = "application/json";
      file.body = R"({"message":"Not Found","documentation_url":"https://docs.example/rest"})";
    }
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", file.content_type}};
    // Extra headers go after Content-Type, for example Location with a redirect status.
    headers.insert(headers.end(), file.headers.begin(), file.headers.end());
    const std::string reply = http_reply(file.status, headers, file.body);
    if (file.stall_after) {
      // Cut inside the body: the head and the first bytes, then nothing until the server stops.
      exchange.send(std::string_view(reply).substr(0, reply.size() - file.body.size() + *file.stall_after));
      exchange.hold_until_stopped();
    } else {
      exchange.send(reply);
    }
  }
};

// As in serve, the handler holds the raw State pointer, and the server lives inside that State, so
// it never outlives what it points to.
FakeReleaseServer::FakeReleaseServer() : state_(std::make_shared<State>()) {
  auto tls = make_loopback_tls("fake-release-ca", "release-service");
  state_->ca_pem = std::move(tls.ca_pem);
  state_->server = std::make_unique<LoopbackServer>(
      tls.server, [state = state_.get()](const LoopbackRequest& request, LoopbackExchange& exchange) {
        state->serve(request, exchange);
      });
}

FakeReleaseServer::~FakeReleaseServer() = default;

std::string FakeReleaseServer::host() const { return fmt::format("127.0.0.1:{}", state_->server->port()); }
std::string FakeReleaseServer::base_url() const { return "https://" + host(); }
const std::string& FakeReleaseServer::ca_pem() const { return state_->ca_pem; }

std::filesystem::path FakeReleaseServer::write_ca_file(const std::filesystem::path& directory) const {
  auto path = directory / "release-ca.pem";
  // Overwrites any earlier release-ca.pem in that folder.
  std::ofstream(path) << state_->ca_pem;
  return path;
}

void FakeReleaseServer::put(const std::string& path, ReleaseFile file) {
  std::lock_guard lock(state_->mutex);
  // operator[] inserts or replaces. The key must equal the request target exactly, query string
  // included, for serve to find it.
  state_->files[path] = std::move(file);
}

std::vector<std::pair<std::string, std::string>> FakeReleaseServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<std::string> FakeReleaseServer::paths() const {
  std::vector<std::string> out;
  // Keeps the order of the requests and drops the User-Agent half of each pair.
  for (auto& [path, agent] : requests()) out.push_back(path);
  return out;
}

namespace {

// The libarchive write callback appends each block to the std::string passed as client data and
// reports every byte as written.
la_ssize_t append_bytes(struct archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

std::string write_archive(const std::vector<ArchiveEntry>& entries, bool zip_format, bool encrypt_first) {
  std::string out;
  struct archive* a = archive_write_new();
  if (zip_format) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // Setting bytes in the last block to 1 turns off padding of the final block, so the output holds
  // only the bytes actually written.
  archive_write_set_bytes_in_last_block(a, 1);
  if (encrypt_first) {
    // Encryption needs both the option and a passphrase. If libarchive rejects either, the handle
    // is freed and an exception fails the test.
    if (archive_write_set_options(a, "zip:encryption=zipcrypt") != ARCHIVE_OK ||
        archive_write_set_passphrase(a, "secret") != ARCHIVE_OK) {
      archive_write_free(a);
      throw std::runtime_error("zip encryption is not available");
    }
  }
  // The open and close callbacks are null; &out is the client data that append_bytes writes into.
  archive_write_open(a, &out, nullptr, &append_bytes, nullptr);
  // Entries are written in the given order, and a directory entry gets size 0 and no data.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& item = entries[i];
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_filetype(entry, item.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, item.directory ? 0755 : 0755);
    archive_entry_set_size(entry, item.directory ? 0 : static_cast<la_int64_t>(item.contents.size()));
    archive_write_header(a, entry);
    if (!item.directory) archive_write_data(a, item.contents.data(), item.contents.size());
    archive_entry_free(entry);
  }
  // Close flushes the gzip trailer or the zip central directory into out, so out is complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace

std::string tar_gz(const std::vector<ArchiveEntry>& entries) { return write_archive(entries, false, false); }
std::string zip(const std::vector<ArchiveEntry>& entries, bool encrypt_first) {
  return write_archive(entries, true, encrypt_first);
}

std::string sha256_hex(const std::string& bytes) {
  // EVP_MAX_MD_SIZE bounds any digest. For SHA-256, length comes back as 32, which gives 64 hex
  // characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // {:02x} keeps leading zeros, so byte 0x0a prints as "0a" rather than "a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Reads the built fake binary and appends a marker line and key=value settings after its bytes. A
// missing binary reads as empty and throws. Because the settings are part of the bytes, different
// versions or probe_exit values give different assets and digests.
std::string fake_trivy_bytes(const std::string& version, int probe_exit) {
  std::ifstream in(fake_trivy_binary(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("the fake trivy is not built");
  bytes += "\n#kestrelyn-fake-trivy-settings#\n";
  bytes += "version=" + version + "\n";
  bytes += "probe_exit=" + std::to_string(probe_exit) + "\n";
  return bytes;
}

PublishedRelease publish_trivy_release(FakeReleaseServer& server, const std::string& version, PublishOptions options) {
  PublishedRelease release;
  // The tag takes a "v" prefix: version 1.2.3 gives tag v1.2.3, and both the asset name and the
  // download folder carry the version.
  release.tag = "v" + version;
  release.asset_name = "trivy_" + version + "_Linux-64bit.tar.gz";
  const std::string directory = "/aquasecurity/trivy/releases/download/" + release.tag + "/";
  release.asset_path = directory + release.asset_name;
  // When the caller gives no asset bytes, the default archive holds the fake binary beside two
  // text files and an empty directory entry.
  const std::string asset = options.asset ? *options.asset
                                          : tar_gz({{"LICENSE", "Apache License 2.0\n"},
                                                    {"README.md", "# trivy\n"},
                                                    {"contrib/", "", true},
                                                    {"trivy", fake_trivy_bytes(version)}});
  // The digest and size always describe the bytes actually served, even when listed_digest writes
  // a different value into the checksum list.
  release.digest = sha256_hex(asset);
  release.asset_size = asset.size();
  const std::string listed = options.listed_digest.value_or(release.digest);
  // The asset's line sits between entries for other platforms whose digests hash unrelated
  // strings, so a reader must pick its line by name. With list_asset false, only those two lines
  // remain.
  std::string checksums = fmt::format("{}  trivy_{}_Linux-ARM64.tar.gz\n", sha256_hex("arm64"), version);
  if (options.list_asset) checksums += fmt::format("{}  {}\n", listed, release.asset_name);
  checksums += fmt::format("{}  trivy_{}_macOS-64bit.tar.gz\n", sha256_hex("mac"), version);

  const std::string checksums_name = "trivy_" + version + "_checksums.txt";
  // The digest field on the asset's own record entry hashes a different string, so only the
  // checksum list can carry the real digest.
  nlohmann::json record = {
      {"url", server.base_url() + "/repos/aquasecurity/trivy/releases/1"},
      {"tag_name", release.tag},
      {"name", release.tag},
      {"draft", false},
      {"body", "## Changelog\n* fixes\n"},
      {"assets", nlohmann::json::array({
                     {{"name", checksums_name},
                      {"browser_download_url", server.base_url() + directory + checksums_name},
                      {"size", checksums.size()}},
                     {{"name", release.asset_name},
                      {"browser_download_url", server.base_url() + release.asset_path},
                      {"size", asset.size()},
                      {"digest", "sha256:" + sha256_hex("not the asset")}},
                 })}};
  // The asset, the checksum list and the record each go at the exact path a client builds from the
  // tag. The record also goes under /latest unless options.latest is false.
  server.put(release.asset_path, ReleaseFile{200, asset, "application/octet-stream", {}, std::nullopt});
  server.put(directory + checksums_name, ReleaseFile{200, checksums, "text/plain; charset=utf-8", {}, std::nullopt});
  ReleaseFile answer{200, record.dump(), "application/json; charset=utf-8", {}, std::nullopt};
  server.put("/repos/aquasecurity/trivy/releases/tags/" + release.tag, answer);
  if (options.latest) server.put("/repos/aquasecurity/trivy/releases/latest", answer);
  return release;
}

std::string fake_cloudflared_bytes(const std::string& version) {
  std::ifstream in(fake_cloudflared_binary(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) throw std::runtime_error("the fake cloudflared is not built");
  bytes += "\n#kestrelyn-fake-cloudflared-settings#\n";
  bytes += "version=" + version + "\n";
  return bytes;
}

// Here the tag is the version exactly as given, with no prefix. The asset is the bare executable
// with no archive, and its real or listed digest travels only in the record.
PublishedRelease publish_cloudflared_release(FakeReleaseServer& server, const std::string& version,
                                             std::optional<std::string> listed_digest) {
  PublishedRelease release;
  release.tag = version;
  release.asset_name = "cloudflared-linux-amd64";
  const std::string directory = "/cloudflare/cloudflared/releases/download/" + release.tag + "/";
  release.asset_path = directory + release.asset_name;
  const std::string asset = fake_cloudflared_bytes(version);
  release.digest = sha256_hex(asset);
  release.asset_size = asset.size();
  // The service publishes no checksum list for cloudflared: each asset's record carries its digest.
  nlohmann::json record = {
      {"url", server.base_url() + "/repos/cloudflare/cloudflared/releases/7"},
      {"tag_name", release.tag},
      {"name", release.tag},
      {"draft", false},
      {"body", "### Changes\n* quick tunnels\n"},
      {"assets", nlohmann::json::array({
                     {{"name", "cloudflared-darwin-amd64.tgz"},
                      {"browser_download_url", server.base_url() + directory + "cloudflared-darwin-amd64.tgz"},
                      {"digest", "sha256:" + sha256_hex("mac")}},
                     {{"name", release.asset_name},
                      {"browser_download_url", server.base_url() + release.asset_path},
                      {"size", asset.size()},
                      {"digest", "sha256:" + listed_digest.value_or(release.digest)}},
                 })}};
  server.put(release.asset_path, ReleaseFile{200, asset, "application/octet-stream", {}, std::nullopt});
  ReleaseFile answer{200, record.dump(), "application/json; charset=utf-8", {}, std::nullopt};
  server.put("/repos/cloudflare/cloudflared/releases/tags/" + release.tag, answer);
  // /latest is always replaced, so the most recent call to publish a release of this kind wins.
  server.put("/repos/cloudflare/cloudflared/releases/latest", answer);
  return release;
}

}  // namespace kestrelyn::test
