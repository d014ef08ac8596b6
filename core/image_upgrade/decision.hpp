#pragma once
// The rules that turn what the engine and the registry said into a check's decision.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/image_upgrade/types.hpp"

namespace kestrelyn::image_upgrade {

// The label by which the Watchtower updater is told to manage a container; such containers are
// its business, not ours to report.
inline constexpr std::string_view kWatchtowerEnableLabel = "com.centurylinklabs.watchtower.enable";

// Unknown without a remote digest or without any local repository digest; up to date when every
// local digest ends with the remote one (a local digest is "repository@digest"); else an
// upgrade is available.
Status decide_status(const std::vector<ContainerBrief>& affected, const std::optional<std::string>& remote_digest);

// (kept, excluded): a container whose enable label is exactly "true" is excluded.
std::pair<std::vector<ContainerBrief>, std::vector<ContainerBrief>> filter_watchtower_excluded(
    const std::vector<ContainerInfo>& containers);

// The first of an image's RepoDigests; none when the member is missing, empty or not text.
std::optional<std::string> first_repo_digest(const nlohmann::json& repo_digests);

// One entry of the engine's container list; none without an Id or an ImageID. The name is the
// first of Names without its leading "/", or the id.
std::optional<ContainerRaw> container_raw_from_summary(const nlohmann::json& summary);

// The affected containers whose known local digest does not end with `remote_digest`.
std::vector<ContainerBrief> stale_containers(const CheckResult& check, const std::string& remote_digest);

}  // namespace kestrelyn::image_upgrade
