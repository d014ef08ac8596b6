/*
 * Keeps channel secrets in one JSON file. Each get, set or remove first checks the environment
 * switch, then reads the whole map from disk, and set and remove write the whole map back. Reads
 * never follow a symbolic link, and writes go through an owner-only temporary sibling that
 * replaces the file only on commit. When the switch says disabled, get and set fail with the
 * disabled error while remove succeeds without touching the file.
 */
#include "core/notifier/secret_store.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fs/atomic_file.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::notifier {

namespace {

std::string os_text(std::error_code code) { return code.message(); }

// Compares byte by byte after folding only A to Z, so "DISABLED" and "Disabled" match while "
// disabled" or "disabled\n" do not.
bool equals_disabled(std::string_view value) {
  constexpr std::string_view kWord = "disabled";
  if (value.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

}  // namespace

// An unset variable counts as enabled.
bool secret_store_disabled() {
  const char* value = std::getenv(kSecretStoreVariable);
  return value != nullptr && equals_disabled(value);
}

std::filesystem::path FileSecretStore::path_in(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "secrets" / "notification-channels.json";
}

std::expected<SecretMap, SecretStoreError> FileSecretStore::read_secrets(const std::filesystem::path& path) {
  struct stat status{};
  // Uses lstat rather than stat, so a link is seen as a link and not followed. A missing file is
  // the empty map, which lets the first set create the file.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return SecretMap{};
    return std::unexpected(SecretStoreError::io("read", path, os_text({errno, std::generic_category()})));
  }
  if (S_ISLNK(status.st_mode)) return SecretMap{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(SecretStoreError::io("read", path, os_text({errno, std::generic_category()})));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Only a hard read error counts here; an empty file goes on to the parser.
  if (in.bad()) return std::unexpected(SecretStoreError::io("read", path, "read failed"));
  auto parsed = ipc::from_text<SecretMap>(bytes.str());
  if (!parsed) return std::unexpected(SecretStoreError::json("parse", path, parsed.error()));
  return std::move(*parsed);
}

std::expected<void, SecretStoreError> FileSecretStore::write_secrets(const std::filesystem::path& path,
                                                                     const SecretMap& secrets) {
  const auto directory = path.parent_path();
  if (!directory.empty()) {
    std::error_code failure;
    std::filesystem::create_directories(directory, failure);
    if (failure) return std::unexpected(SecretStoreError::io("create parent directory for", path, os_text(failure)));
    // Permissions are set to 0700 even when the directory already existed.
    if (::chmod(directory.c_str(), 0700) != 0) {
      return std::unexpected(
          SecretStoreError::io("set permissions on", directory, os_text({errno, std::generic_category()})));
    }
  }
  std::string text;
  try {
    nlohmann::json document = nlohmann::json::object();
    // The JSON object keeps its keys sorted, so ids come out in ascending order. dump throws when
    // an id or secret is not valid UTF-8, and that ends as a serialize error before any file is
    // touched.
    for (const auto& [id, secret] : secrets) document[id] = secret;
    text = document.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(SecretStoreError::json("serialize", path, e.what()));
  }
  // The target is replaced only by commit, so a failure to create or write the sibling leaves the
  // previous file as it was.
  auto sibling = base::fs::TemporarySibling::create(path, 0600, base::fs::ModeRule::Exact);
  if (!sibling) return std::unexpected(SecretStoreError::io("open", path, os_text(sibling.error())));
  auto written = sibling->write(text);
  if (!written) return std::unexpected(SecretStoreError::io("write", path, os_text(written.error())));
  auto committed = sibling->commit();
  if (!committed) return std::unexpected(SecretStoreError::io("write", path, os_text(committed.error())));
  return {};
}

std::expected<std::optional<std::string>, SecretStoreError> FileSecretStore::get(const std::string& id) const {
  if (secret_store_disabled()) return std::unexpected(SecretStoreError::disabled());
  auto secrets = read_secrets(path_);
  if (!secrets) return std::unexpected(std::move(secrets).error());
  auto found = secrets->find(id);
  // An unknown id is an empty optional, not an error.
  if (found == secrets->end()) return std::optional<std::string>{};
  return std::optional<std::string>{found->second};
}

std::expected<void, SecretStoreError> FileSecretStore::set(const std::string& id, const std::string& secret) const {
  if (secret_store_disabled()) return std::unexpected(SecretStoreError::disabled());
  auto secrets = read_secrets(path_);
  if (!secrets) return std::unexpected(std::move(secrets).error());
  (*secrets)[id] = secret;
  return write_secrets(path_, *secrets);
}

std::expected<void, SecretStoreError> FileSecretStore::remove(const std::string& id) const {
  // Removal succeeds while the store is disabled, so callers that remove do not fail on the
  // switch.
  if (secret_store_disabled()) return {};
  auto secrets = read_secrets(path_);
  if (!secrets) return std::unexpected(std::move(secrets).error());
  // Erasing an absent id changes nothing, yet the map is still written back.
  secrets->erase(id);
  return write_secrets(path_, *secrets);
}

}  // namespace kestrelyn::notifier
