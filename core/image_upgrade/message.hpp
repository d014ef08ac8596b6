#pragma once
// The one notice a run sends per host: a title counting the updates and one line per image.

#include <string>
#include <utility>
#include <vector>

#include "core/image_upgrade/types.hpp"

namespace kestrelyn::image_upgrade {

// (title, body). Five container names at most per line, then "+N more"; the body ends with a
// blank line and the link that opens the desktop application.
std::pair<std::string, std::string> render_batched_message(const std::string& host_label,
                                                           const std::vector<UpgradeFound>& upgrades);

}  // namespace kestrelyn::image_upgrade
