#pragma once
// Channel secrets (bot tokens, webhook tokens, passwords cut out of channel URLs) live outside
// the database, in one owner-only JSON file keyed by channel id. The store keeps nothing in
// memory: every call reads the file afresh and every change rewrites it whole.
//
// It takes no lock: the daemon calls it only from the database thread, inside the closures of
// the channel store and of delivery preparation, so calls never overlap.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/notifier/error.hpp"

namespace kestrelyn::notifier {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // None when no secret is kept under `id`.
  virtual std::expected<std::optional<std::string>, SecretStoreError> get(const std::string& id) const = 0;
  virtual std::expected<void, SecretStoreError> set(const std::string& id, const std::string& secret) const = 0;
  // Removing an id that is not there is no failure.
  virtual std::expected<void, SecretStoreError> remove(const std::string& id) const = 0;
};

inline constexpr const char* kSecretStoreVariable = "KESTRELYN_NOTIFICATION_SECRET_STORE";

// True when the variable says "disabled" in any ASCII letter case, exactly (no trimming). Read
// anew on every store operation.
bool secret_store_disabled();

using SecretMap = std::map<std::string, std::string>;

class FileSecretStore final : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path path) : path_(std::move(path)) {}

  // The daemon's file: <data dir>/secrets/notification-channels.json.
  static std::filesystem::path path_in(const std::filesystem::path& app_data_dir);

  const std::filesystem::path& path() const { return path_; }

  std::expected<std::optional<std::string>, SecretStoreError> get(const std::string& id) const override;
  std::expected<void, SecretStoreError> set(const std::string& id, const std::string& secret) const override;
  std::expected<void, SecretStoreError> remove(const std::string& id) const override;

  // A missing file is the empty map, and so is a symbolic link in the file's place: a link is
  // never followed, and the next write replaces it with a file of our own.
  static std::expected<SecretMap, SecretStoreError> read_secrets(const std::filesystem::path& path);
  // The map pretty-printed in ascending order of the ids into an owner-only temporary sibling,
  // flushed and renamed over the file, so the file is never half-written nor briefly readable by
  // others. The directory is made owner-only on every write.
  static std::expected<void, SecretStoreError> write_secrets(const std::filesystem::path& path,
                                                             const SecretMap& secrets);

 private:
  std::filesystem::path path_;
};

}  // namespace kestrelyn::notifier
