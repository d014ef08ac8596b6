#pragma once
// The records the upgrade checks share: the status words, the containers a check looked at, one
// watch as stored, one check's outcome and one upgrade waiting to be announced.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrelyn::image_upgrade {

using TimePoint = std::chrono::system_clock::time_point;

enum class Status { Unknown, UpToDate, UpgradeAvailable, WatchtowerManaged, Orphaned, Error };

// "unknown", "up_to_date", "upgrade_available", "watchtower_managed", "orphaned", "error".
std::string_view status_word(Status status);

// Exact and case-sensitive; the error is "invalid image upgrade status: {text}".
std::expected<Status, std::string> parse_status(std::string_view text);

struct ContainerBrief {
  std::string id;
  std::string name;
  // The image's first repository digest, "repository@sha256:...".
  std::optional<std::string> local_digest;
  friend bool operator==(const ContainerBrief&, const ContainerBrief&) = default;
};

struct ContainerRaw {
  std::string id;
  std::string name;
  std::string image_id;
  std::map<std::string, std::string> labels;
  friend bool operator==(const ContainerRaw&, const ContainerRaw&) = default;
};

struct ContainerInfo {
  std::string id;
  std::string name;
  std::optional<std::string> local_digest;
  std::map<std::string, std::string> labels;
};

struct Subscription {
  std::string id;
  std::string host_id;
  std::string image_ref;
  bool enabled{true};
  Status last_status{Status::Unknown};
  std::optional<TimePoint> last_checked_at;
  std::optional<std::string> last_remote_digest;
  std::optional<std::string> last_error_message;
  std::vector<ContainerBrief> last_affected_containers;
  std::vector<ContainerBrief> last_excluded_by_watchtower;
  std::optional<std::string> last_notified_digest;
  std::optional<TimePoint> last_notified_at;
  std::optional<TimePoint> retry_after_until;
  TimePoint created_at;
  TimePoint updated_at;
};

struct CheckResult {
  // Set only when the registry rate-limited the lookup.
  std::optional<std::uint64_t> retry_after_seconds;
  // The checked containers, in the engine's listing order.
  std::vector<ContainerBrief> affected_containers;
  std::vector<ContainerBrief> excluded_by_watchtower;
  std::optional<std::string> remote_digest;
  std::optional<std::string> error_message;
  Status status{Status::Unknown};

  static CheckResult error(std::string message) {
    CheckResult result;
    result.status = Status::Error;
    result.error_message = std::move(message);
    return result;
  }
  static CheckResult retry_after(std::uint64_t seconds, std::vector<ContainerBrief> affected,
                                 std::vector<ContainerBrief> excluded) {
    CheckResult result;
    result.retry_after_seconds = seconds;
    result.affected_containers = std::move(affected);
    result.excluded_by_watchtower = std::move(excluded);
    result.status = Status::Error;
    result.error_message = "rate limited";
    return result;
  }
  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// One watched image on one host with a newer digest not announced yet.
struct UpgradeFound {
  std::string watch_id;
  std::string host_id;
  std::string image_ref;
  std::string remote_digest;
  // The stale containers: a known local digest that does not end with `remote_digest`.
  std::vector<ContainerBrief> containers;
  friend bool operator==(const UpgradeFound&, const UpgradeFound&) = default;
};

// One registry answer, kept for the rest of a run so an image is asked for once.
struct LookupDigest {
  std::string digest;
};
struct LookupRateLimited {
  std::optional<std::uint64_t> seconds;
};
struct LookupFailed {
  std::string text;
};
using RegistryLookupResult = std::variant<LookupDigest, LookupRateLimited, LookupFailed>;
using LookupCache = std::map<std::string, RegistryLookupResult>;

}  // namespace kestrelyn::image_upgrade
