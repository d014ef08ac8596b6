#pragma once
// The database side of the upgrade checks. Watches, settings and stored registries are kept by
// the desktop application that shares the database; the daemon only reads them, writes the
// last-check columns and the notification cursor of existing watches, and appends history rows.
// Each statement commits on its own. Every function runs on the database thread.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/image_upgrade/error.hpp"
#include "core/image_upgrade/types.hpp"
#include "ipc-types/image/registry_credential_params.hpp"

namespace kestrelyn::image_upgrade::store {

template <class T>
using Result = std::expected<T, ImageUpgradeError>;

struct SkippedWatch {
  std::string id;  // as stored; empty when even the id could not be read
  std::string reason;
};

struct EnabledWatches {
  std::vector<Subscription> watches;  // oldest created_at first
  // Rows that could not be read; the others are still checked.
  std::vector<SkippedWatch> skipped;
};

Result<EnabledWatches> load_enabled_subscriptions(SQLite::Database& connection);

// The channel ids of the setting "default_channels"; a missing row is an error.
Result<std::vector<std::string>> load_default_channels(SQLite::Database& connection);

// The stored login for the registry that serves `image_ref`. A registry stored by address
// matches only when its scheme, host and port are exactly those of the reference's registry, so
// a look-alike host ("registry.example.evil" for "registry.example") gets nothing.
Result<std::optional<ipc::RegistryCredentialParams>> resolve_registry_credentials(SQLite::Database& connection,
                                                                                  const std::string& image_ref);

enum class Trigger { Scheduled, Manual };

Result<void> insert_check_history(SQLite::Database& connection, const std::string& watch_id, Trigger trigger,
                                  const CheckResult& check, TimePoint checked_at, bool notified);
Result<void> record_skipped_retry_after(SQLite::Database& connection, const std::string& watch_id,
                                        TimePoint checked_at);
Result<void> update_subscription_last_check(SQLite::Database& connection, const std::string& watch_id,
                                            const CheckResult& check, TimePoint checked_at);
Result<void> clear_last_notified(SQLite::Database& connection, const std::string& watch_id);
Result<void> mark_notified(SQLite::Database& connection, const std::vector<UpgradeFound>& upgrades,
                           const std::set<std::string>& delivered_watch_ids, TimePoint checked_at,
                           TimePoint notified_at);

// The stored forms, for the runner and the tests.
std::string time_text(TimePoint instant);
// NULL gives none; RFC 3339 with any offset, else "YYYY-MM-DD HH:MM:SS" as UTC.
std::expected<std::optional<TimePoint>, std::string> parse_db_datetime(const std::optional<std::string>& text);
std::string encode_briefs(const std::vector<ContainerBrief>& briefs);
std::expected<std::vector<ContainerBrief>, std::string> parse_briefs(const std::optional<std::string>& text);

}  // namespace kestrelyn::image_upgrade::store
