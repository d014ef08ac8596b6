/*
 * Pure helpers for the check: they pick fields out of engine JSON, split off containers managed by
 * Watchtower, and compare local repository digests against the remote one by suffix.
 */
#include "core/image_upgrade/decision.hpp"

#include <nlohmann/json.hpp>

namespace kestrelyn::image_upgrade {

Status decide_status(const std::vector<ContainerBrief>& affected, const std::optional<std::string>& remote_digest) {
  if (!remote_digest) return Status::Unknown;
  bool any = false;
  bool all_current = true;
  for (const auto& container : affected) {
    // Containers with no known digest count as neither current nor stale. With remote "sha256:x",
    // the locals "repo@sha256:x" and "repo@sha256:y" together give UpgradeAvailable, while the
    // first one alone gives UpToDate.
    if (!container.local_digest) continue;
    any = true;
    if (!container.local_digest->ends_with(*remote_digest)) all_current = false;
  }
  if (!any) return Status::Unknown;
  return all_current ? Status::UpToDate : Status::UpgradeAvailable;
}

std::pair<std::vector<ContainerBrief>, std::vector<ContainerBrief>> filter_watchtower_excluded(
    const std::vector<ContainerInfo>& containers) {
  std::pair<std::vector<ContainerBrief>, std::vector<ContainerBrief>> split;
  for (const auto& container : containers) {
    ContainerBrief brief{container.id, container.name, container.local_digest};
    auto label = container.labels.find(std::string(kWatchtowerEnableLabel));
    // Only the exact text "true" excludes a container; "True", "1" or "false" all keep it.
    if (label != container.labels.end() && label->second == "true") {
      split.second.push_back(std::move(brief));
    } else {
      split.first.push_back(std::move(brief));
    }
  }
  return split;
}

std::optional<std::string> first_repo_digest(const nlohmann::json& repo_digests) {
  if (!repo_digests.is_array() || repo_digests.empty() || !repo_digests.front().is_string()) return std::nullopt;
  return repo_digests.front().get<std::string>();
}

std::optional<ContainerRaw> container_raw_from_summary(const nlohmann::json& summary) {
  if (!summary.is_object()) return std::nullopt;
  auto id = summary.find("Id");
  auto image_id = summary.find("ImageID");
  if (id == summary.end() || !id->is_string() || image_id == summary.end() || !image_id->is_string()) {
    return std::nullopt;
  }
  ContainerRaw raw;
  raw.id = id->get<std::string>();
  raw.image_id = image_id->get<std::string>();
  // The id serves as the name when Names is missing, empty or does not start with a string.
  raw.name = raw.id;
  if (auto names = summary.find("Names");
      names != summary.end() && names->is_array() && !names->empty() && names->front().is_string()) {
    auto name = names->front().get<std::string>();
    // All leading slashes are removed: "/web" becomes "web", and a name made only of slashes
    // becomes empty.
    auto first = name.find_first_not_of('/');
    raw.name = first == std::string::npos ? std::string() : name.substr(first);
  }
  if (auto labels = summary.find("Labels"); labels != summary.end() && labels->is_object()) {
    for (const auto& [key, value] : labels->items()) {
      // Labels whose value is not a string are dropped.
      if (value.is_string()) raw.labels.emplace(key, value.get<std::string>());
    }
  }
  return raw;
}

std::vector<ContainerBrief> stale_containers(const CheckResult& check, const std::string& remote_digest) {
  std::vector<ContainerBrief> stale;
  for (const auto& container : check.affected_containers) {
    // Uses the same suffix rule as decide_status, so containers without a local digest are never
    // listed as stale.
    if (container.local_digest && !container.local_digest->ends_with(remote_digest)) stale.push_back(container);
  }
  return stale;
}

}  // namespace kestrelyn::image_upgrade
