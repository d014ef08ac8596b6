/*
 * Reads and writes the upgrade-watch tables in SQLite: it loads enabled watches, setting aside
 * rows it cannot read, the default channel list, and the stored credentials for an image's
 * registry. It records each check both in history and on the watch row, and after delivery it
 * marks which checks were notified and moves the notified digest. Datetimes are written as RFC
 * 3339 UTC text but read back in that form or in SQLite's CURRENT_TIMESTAMP form, because
 * updated_at is set by CURRENT_TIMESTAMP. mark_notified finds history rows by watch id and
 * checked_at text, so it needs the same checked_at instant that insert_check_history got for that
 * watch.
 */
#include "core/image_upgrade/store.hpp"

#include <limits>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "core/image_upgrade/image_reference.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::image_upgrade::store {

namespace {

// row_to_subscription reads these columns by position (0 is id, 13 created_at, 14 updated_at), so
// reordering or inserting a column here means renumbering every index there.
constexpr std::string_view kWatchColumns =
    "SELECT id, host_id, image_ref, enabled, last_status, last_checked_at, last_remote_digest, last_error_message, "
    "last_affected_containers_json, last_excluded_by_watchtower_json, last_notified_digest, last_notified_at, "
    "retry_after_until, created_at, updated_at FROM image_upgrade_watches";

// A column that does not hold what it should, worded as the database library words its own
// conversion failures.
std::string conversion_failure(int index, std::string_view message) {
  return fmt::format("error converting column {} (TEXT): {}", index, message);
}

// NULL becomes an empty optional; any other value is read as text.
std::optional<std::string> optional_text(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.isNull()) return std::nullopt;
  return column.getString();
}

// Only the TEXT storage class is accepted, so a NULL, integer or blob here fails with the column
// index in the message.
std::expected<std::string, std::string> required_text(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (!column.isText()) return std::unexpected(conversion_failure(index, "expected TEXT"));
  return column.getString();
}

// A NULL column gives an empty optional, not an error; callers that need a value check for that
// themselves, as the created_at/updated_at loop does.
std::expected<std::optional<TimePoint>, std::string> datetime_column(SQLite::Statement& row, int index) {
  auto parsed = parse_db_datetime(optional_text(row, index));
  if (!parsed) return std::unexpected(conversion_failure(index, parsed.error()));
  return *parsed;
}

std::expected<std::vector<ContainerBrief>, std::string> briefs_column(SQLite::Statement& row, int index) {
  auto parsed = parse_briefs(optional_text(row, index));
  if (!parsed) return std::unexpected(conversion_failure(index, parsed.error()));
  return std::move(*parsed);
}

// Checks run in a fixed order (status, the two required timestamps, the three id columns, then the
// rest), and the first failure is the one reported, so a row with several bad columns names only
// the earliest.
std::expected<Subscription, std::string> row_to_subscription(SQLite::Statement& row) {
  Subscription watch;
  if (auto status = optional_text(row, 4)) {
    auto parsed = parse_status(*status);
    if (!parsed) {
      return std::unexpected(conversion_failure(4, fmt::format("invalid last_status '{}': {}", *status, parsed.error())));
    }
    watch.last_status = *parsed;
  }
  // Pointers to the target members let both required timestamps share one path; unlike the other
  // datetimes, NULL here is an error.
  for (auto [index, target, name] : {std::tuple{13, &watch.created_at, "created_at"},
                                     std::tuple{14, &watch.updated_at, "updated_at"}}) {
    auto time = datetime_column(row, index);
    if (!time) return std::unexpected(time.error());
    if (!*time) return std::unexpected(conversion_failure(index, fmt::format("{} was NULL", name)));
    *target = **time;
  }
  for (auto [index, target] : {std::pair{0, &watch.id}, std::pair{1, &watch.host_id}, std::pair{2, &watch.image_ref}}) {
    auto text = required_text(row, index);
    if (!text) return std::unexpected(text.error());
    *target = std::move(*text);
  }
  // Any non-zero integer counts as enabled.
  watch.enabled = row.getColumn(3).getInt64() != 0;
  auto checked = datetime_column(row, 5);
  if (!checked) return std::unexpected(checked.error());
  watch.last_checked_at = *checked;
  watch.last_remote_digest = optional_text(row, 6);
  watch.last_error_message = optional_text(row, 7);
  auto affected = briefs_column(row, 8);
  if (!affected) return std::unexpected(affected.error());
  watch.last_affected_containers = std::move(*affected);
  auto excluded = briefs_column(row, 9);
  if (!excluded) return std::unexpected(excluded.error());
  watch.last_excluded_by_watchtower = std::move(*excluded);
  watch.last_notified_digest = optional_text(row, 10);
  auto notified = datetime_column(row, 11);
  if (!notified) return std::unexpected(notified.error());
  watch.last_notified_at = *notified;
  auto retry = datetime_column(row, 12);
  if (!retry) return std::unexpected(retry.error());
  watch.retry_after_until = *retry;
  return watch;
}

// "YYYY-MM-DD HH:MM:SS", SQLite's CURRENT_TIMESTAMP, read as UTC.
std::expected<TimePoint, std::string> parse_sqlite_timestamp(std::string_view text) {
  // Each 'd' position must hold a digit and every other position must match exactly, so a text
  // using 'T' instead of the space, or with fractional seconds, fails the length or character
  // check.
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != shape.size()) return std::unexpected("input is not in the form YYYY-MM-DD HH:MM:SS");
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
      return std::unexpected("input is not in the form YYYY-MM-DD HH:MM:SS");
    }
  }
  // Reads a fixed-width decimal field; it never sees a non-digit because every position was
  // checked above.
  auto number = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const std::chrono::year_month_day day{std::chrono::year{number(0, 4)},
                                        std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                        std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  const int hours = number(11, 2), minutes = number(14, 2), seconds = number(17, 2);
  // day.ok() rejects impossible dates such as month 13 or day 30 of February, and a seconds value
  // of 60 is rejected as well.
  if (!day.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::unexpected("input is out of range");
  return std::chrono::sys_days(day) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
         std::chrono::seconds(seconds);
}

std::string database_text(const std::exception& error) { return error.what(); }

// Zero rows (no such id) and more than one row both become a database error.
Result<void> expect_one(int changed, std::string_view what) {
  if (changed != 1) return std::unexpected(ImageUpgradeError::database(fmt::format("{} affected {} rows", what, changed)));
  return {};
}

// bind(index) with no value binds NULL, so an empty optional is stored as NULL rather than as
// empty text.
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

// The generator is thread_local, so each thread builds and uses its own on first call.
std::string fresh_id() {
  static thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

}  // namespace

std::string time_text(TimePoint instant) { return time::rfc3339_utc(instant); }

// RFC 3339 is tried first, then the CURRENT_TIMESTAMP form; if both fail, only the second parser's
// reason is reported. NULL is not an error and yields an empty optional.
std::expected<std::optional<TimePoint>, std::string> parse_db_datetime(const std::optional<std::string>& text) {
  if (!text) return std::optional<TimePoint>{};
  if (auto instant = time::parse_rfc3339(*text)) {
    // Unix seconds plus nanoseconds are cast down to the TimePoint tick, truncating any finer
    // fraction.
    return std::optional<TimePoint>{TimePoint{} + std::chrono::duration_cast<TimePoint::duration>(
                                                     std::chrono::seconds(instant->unix_seconds) +
                                                     std::chrono::nanoseconds(instant->nanoseconds))};
  }
  auto plain = parse_sqlite_timestamp(*text);
  if (!plain) return std::unexpected(fmt::format("invalid datetime '{}': {}", *text, plain.error()));
  return std::optional<TimePoint>{*plain};
}

std::string encode_briefs(const std::vector<ContainerBrief>& briefs) {
  // Written by hand so the members keep the order id, name, local_digest.
  std::string out = "[";
  for (const auto& brief : briefs) {
    // out.size() > 1 means an element already follows the '[', so a comma precedes every element
    // but the first; an empty list gives "[]". One brief with id "a", name "b" and no digest gives
    // [{"id":"a","name":"b","local_digest":null}].
    if (out.size() > 1) out += ',';
    // Each string goes through the JSON library's dump so quotes and control characters are
    // escaped.
    out += "{\"id\":" + nlohmann::json(brief.id).dump() + ",\"name\":" + nlohmann::json(brief.name).dump() +
           ",\"local_digest\":" + (brief.local_digest ? nlohmann::json(*brief.local_digest).dump() : "null") + "}";
  }
  return out + "]";
}

// NULL text gives an empty list. Members other than id, name and local_digest are ignored, and an
// id or name that is present but not a string is reported as missing.
std::expected<std::vector<ContainerBrief>, std::string> parse_briefs(const std::optional<std::string>& text) {
  std::vector<ContainerBrief> briefs;
  if (!text) return briefs;
  auto failure = [](std::string_view why) { return std::unexpected(fmt::format("invalid container brief json: {}", why)); };
  nlohmann::json parsed;
  try {
    // The throwing parse turns malformed text into an error message carrying the library's own
    // reason.
    parsed = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& error) {
    return failure(error.what());
  }
  if (!parsed.is_array()) return failure("expected an array");
  for (const auto& item : parsed) {
    if (!item.is_object()) return failure("expected an object");
    auto id = item.find("id");
    auto name = item.find("name");
    if (id == item.end() || !id->is_string()) return failure("missing field `id`");
    if (name == item.end() || !name->is_string()) return failure("missing field `name`");
    ContainerBrief brief{id->get<std::string>(), name->get<std::string>(), std::nullopt};
    if (auto digest = item.find("local_digest"); digest != item.end() && !digest->is_null()) {
      if (!digest->is_string()) return failure("`local_digest` is not a string");
      brief.local_digest = digest->get<std::string>();
    }
    briefs.push_back(std::move(brief));
  }
  return briefs;
}

// Watches come back oldest first by created_at. A row that fails conversion goes into skipped
// instead of failing the call; only an exception from SQLite fails it, and then the rows already
// read are dropped.
Result<EnabledWatches> load_enabled_subscriptions(SQLite::Database& connection) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(connection, std::string(kWatchColumns) + " WHERE enabled = 1 ORDER BY created_at ASC");
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("prepare enabled subscriptions: " + database_text(error)));
  }
  EnabledWatches loaded;
  try {
    while (query->executeStep()) {
      auto watch = row_to_subscription(*query);
      if (watch) {
        loaded.watches.push_back(std::move(*watch));
      } else {
        // One row the desktop application wrote in a form we cannot read costs that watch only.
        auto id = query->getColumn(0);
        // If the id column is not text, the skipped entry carries an empty id next to the
        // conversion error.
        loaded.skipped.push_back({id.isText() ? id.getString() : std::string(), watch.error()});
      }
    }
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("query enabled subscriptions: " + database_text(error)));
  }
  return loaded;
}

// A missing settings row is an error, not an empty list, while a stored empty JSON array yields an
// empty vector.
Result<std::vector<std::string>> load_default_channels(SQLite::Database& connection) {
  std::string value;
  try {
    SQLite::Statement query(connection, "SELECT value_json FROM image_upgrade_settings WHERE key = 'default_channels'");
    if (!query.executeStep()) {
      return std::unexpected(ImageUpgradeError::database("load_default_channels: Query returned no rows"));
    }
    value = query.getColumn(0).getString();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("load_default_channels: " + database_text(error)));
  }
  // The non-throwing parse marks malformed JSON as discarded, which is then treated the same as a
  // non-array value.
  auto parsed = nlohmann::json::parse(value, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    return std::unexpected(ImageUpgradeError::database("default_channels json: expected a JSON array of texts"));
  }
  std::vector<std::string> channels;
  for (const auto& item : parsed) {
    if (!item.is_string()) {
      return std::unexpected(ImageUpgradeError::database("default_channels json: expected a JSON array of texts"));
    }
    channels.push_back(item.get<std::string>());
  }
  return channels;
}

// A registry that cannot be chosen, or that has no credentials row, gives an empty optional rather
// than an error; only database failures are errors.
Result<std::optional<ipc::RegistryCredentialParams>> resolve_registry_credentials(SQLite::Database& connection,
                                                                                  const std::string& image_ref) {
  const auto type = resolve_registry_type(image_ref);
  std::vector<std::pair<std::string, std::string>> rows;
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(connection, "SELECT id, url FROM registries WHERE type = ?1");
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("prepare registries by type: " + database_text(error)));
  }
  try {
    query->bind(1, type.code);
    while (query->executeStep()) rows.emplace_back(query->getColumn(0).getString(), query->getColumn(1).getString());
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("query registries by type: " + database_text(error)));
  }

  const std::pair<std::string, std::string>* chosen = nullptr;
  // For these types several registries can share a type, so a registry is picked by the origin of
  // its stored URL and the first match in query order wins.
  if (type.code == "custom" || type.code == "azure_cr" || type.code == "aws_ecr") {
    const auto wanted = origin_of(type.url);
    for (const auto& row : rows) {
      const auto stored = origin_of(row.second);
      // Both origins must parse; if the image's URL yields no origin, nothing matches and no
      // credentials are used.
      if (wanted && stored && *stored == *wanted) {
        chosen = &row;
        break;
      }
    }
  } else if (rows.size() == 1) {
    chosen = &rows.front();
  }
  if (chosen == nullptr) return std::optional<ipc::RegistryCredentialParams>{};

  std::optional<SQLite::Statement> credentials;
  try {
    credentials.emplace(connection, "SELECT username, credential FROM registry_credentials WHERE registry_id = ?1 LIMIT 1");
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("prepare registry credentials: " + database_text(error)));
  }
  try {
    credentials->bind(1, chosen->first);
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("query registry credentials: " + database_text(error)));
  }
  bool found = false;
  try {
    found = credentials->executeStep();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("read registry credentials: " + database_text(error)));
  }
  if (!found) return std::optional<ipc::RegistryCredentialParams>{};
  ipc::RegistryCredentialParams params;
  try {
    params.username = credentials->getColumn(0).getString();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("get credential username: " + database_text(error)));
  }
  try {
    params.credential = credentials->getColumn(1).getString();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("get credential secret: " + database_text(error)));
  }
  // The server address is the registry's stored URL, not the origin used for matching.
  params.serveraddress = chosen->second;
  return std::optional<ipc::RegistryCredentialParams>{std::move(params)};
}

// Each call adds a new row with a random id, and checked_at is stored through time_text, the exact
// text mark_notified later matches on.
Result<void> insert_check_history(SQLite::Database& connection, const std::string& watch_id, Trigger trigger,
                                  const CheckResult& check, TimePoint checked_at, bool notified) {
  int changed = 0;
  try {
    SQLite::Statement insert(connection,
                             "INSERT INTO image_upgrade_checks (id, watch_id, checked_at, \"trigger\", status, "
                             "remote_digest, error_message, notified) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, fresh_id());
    insert.bind(2, watch_id);
    insert.bind(3, time_text(checked_at));
    // Any trigger other than Manual is stored as "scheduled".
    insert.bind(4, trigger == Trigger::Manual ? "manual" : "scheduled");
    insert.bind(5, std::string(status_word(check.status)));
    bind_optional(insert, 6, check.remote_digest);
    bind_optional(insert, 7, check.error_message);
    insert.bind(8, notified ? 1 : 0);
    changed = insert.exec();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("insert_check_history: " + database_text(error)));
  }
  return expect_one(changed, "insert_check_history");
}

// Only a history row is written; the watch row, including its retry_after_until, is left
// untouched.
Result<void> record_skipped_retry_after(SQLite::Database& connection, const std::string& watch_id,
                                        TimePoint checked_at) {
  return insert_check_history(connection, watch_id, Trigger::Scheduled,
                              CheckResult::error("skipped: retry_after window active"), checked_at, false);
}

// Every last-check column is overwritten, so a check without retry_after_seconds resets
// retry_after_until to NULL; the last_notified columns are left unchanged.
Result<void> update_subscription_last_check(SQLite::Database& connection, const std::string& watch_id,
                                            const CheckResult& check, TimePoint checked_at) {
  const auto affected = encode_briefs(check.affected_containers);
  const auto excluded = encode_briefs(check.excluded_by_watchtower);
  std::optional<std::string> retry_until;
  if (check.retry_after_seconds) {
    // The deadline must stay a representable instant: no overflow of the clock's ticks.
    using Ticks = TimePoint::duration;
    const auto seconds = *check.retry_after_seconds;
    // This is the number of whole seconds left before TimePoint::max(); with the ">=" below, the
    // deadline stays strictly below the maximum.
    const auto max_seconds = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max() - checked_at).count();
    // The first test keeps the cast to int64 in range and the third keeps the seconds convertible
    // to clock ticks; for example, 3600 passes all three and yields checked_at plus one hour.
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        static_cast<std::int64_t>(seconds) >= max_seconds ||
        static_cast<std::int64_t>(seconds) > std::chrono::duration_cast<std::chrono::seconds>(Ticks::max()).count()) {
      return std::unexpected(ImageUpgradeError::other(fmt::format("retry_after_seconds overflow: {}", seconds)));
    }
    retry_until = time_text(checked_at + std::chrono::seconds(static_cast<std::int64_t>(seconds)));
  }
  int changed = 0;
  try {
    SQLite::Statement update(connection,
                             "UPDATE image_upgrade_watches SET last_status = ?1, last_checked_at = ?2, "
                             "last_remote_digest = ?3, last_error_message = ?4, last_affected_containers_json = ?5, "
                             "last_excluded_by_watchtower_json = ?6, retry_after_until = ?7, "
                             "updated_at = CURRENT_TIMESTAMP WHERE id = ?8");
    update.bind(1, std::string(status_word(check.status)));
    update.bind(2, time_text(checked_at));
    bind_optional(update, 3, check.remote_digest);
    bind_optional(update, 4, check.error_message);
    update.bind(5, affected);
    update.bind(6, excluded);
    bind_optional(update, 7, retry_until);
    update.bind(8, watch_id);
    changed = update.exec();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("update_subscription_last_check: " + database_text(error)));
  }
  return expect_one(changed, "update_subscription_last_check");
}

// Both columns are set to NULL together, so afterwards the watch carries no notified digest at
// all.
Result<void> clear_last_notified(SQLite::Database& connection, const std::string& watch_id) {
  int changed = 0;
  try {
    SQLite::Statement update(connection,
                             "UPDATE image_upgrade_watches SET last_notified_digest = NULL, last_notified_at = NULL, "
                             "updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
    update.bind(1, watch_id);
    changed = update.exec();
  } catch (const std::exception& error) {
    return std::unexpected(ImageUpgradeError::database("clear_last_notified: " + database_text(error)));
  }
  return expect_one(changed, "clear_last_notified");
}

// Each upgrade's history row gets notified set to 1 or 0, and only delivered upgrades move the
// watch's last_notified_digest and last_notified_at. The loop stops at the first failure, leaving
// the rows of earlier upgrades already updated.
Result<void> mark_notified(SQLite::Database& connection, const std::vector<UpgradeFound>& upgrades,
                           const std::set<std::string>& delivered_watch_ids, TimePoint checked_at,
                           TimePoint notified_at) {
  const auto checked_text = time_text(checked_at);
  const auto notified_text = time_text(notified_at);
  for (const auto& upgrade : upgrades) {
    const bool delivered = delivered_watch_ids.contains(upgrade.watch_id);
    int changed = 0;
    try {
      SQLite::Statement history(connection,
                                "UPDATE image_upgrade_checks SET notified = ?1 WHERE watch_id = ?2 AND checked_at = ?3");
      history.bind(1, delivered ? 1 : 0);
      history.bind(2, upgrade.watch_id);
      history.bind(3, checked_text);
      changed = history.exec();
    } catch (const std::exception& error) {
      return std::unexpected(ImageUpgradeError::database("mark_notified history: " + database_text(error)));
    }
    // The match is on watch id plus exact checked_at text, so a missing history row, or two rows
    // of one watch with the same checked_at, ends the call with an error.
    if (changed != 1) {
      return std::unexpected(ImageUpgradeError::database(
          fmt::format("mark_notified history affected {} rows for {}", changed, upgrade.watch_id)));
    }
    // An upgrade that was not delivered keeps its previous notified digest, so the same digest
    // still counts as new on a later run.
    if (!delivered) continue;
    try {
      SQLite::Statement cursor(connection,
                               "UPDATE image_upgrade_watches SET last_notified_digest = ?1, last_notified_at = ?2, "
                               "updated_at = CURRENT_TIMESTAMP WHERE id = ?3");
      cursor.bind(1, upgrade.remote_digest);
      cursor.bind(2, notified_text);
      cursor.bind(3, upgrade.watch_id);
      changed = cursor.exec();
    } catch (const std::exception& error) {
      return std::unexpected(ImageUpgradeError::database("mark_notified cursor: " + database_text(error)));
    }
    if (changed != 1) {
      return std::unexpected(ImageUpgradeError::database(
          fmt::format("mark_notified cursor affected {} rows for {}", changed, upgrade.watch_id)));
    }
  }
  return {};
}

}  // namespace kestrelyn::image_upgrade::store
