/*
 * Renders the notice for one host: a title with the update count and host label, then one line per
 * found upgrade giving the image, a short remote digest and up to five container names.
 */
#include "core/image_upgrade/message.hpp"

#include <fmt/format.h>


namespace kestrelyn::image_upgrade {

namespace {

constexpr std::size_t kNamesShown = 5;

// The first six characters after every leading "sha256:", counted as characters so a
// multi-byte character is never cut in half.
std::string short_digest(std::string_view digest) {
  constexpr std::string_view prefix = "sha256:";
  while (digest.starts_with(prefix)) digest.remove_prefix(prefix.size());
  std::size_t at = 0;
  for (int taken = 0; taken < 6 && at < digest.size(); ++taken) {
    const auto lead = static_cast<unsigned char>(digest[at]);
    // Width comes from the UTF-8 lead byte; a stray continuation byte counts as one. The min keeps
    // a sequence truncated at the end inside the string.
    std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    at = std::min(digest.size(), at + width);
  }
  return std::string(digest.substr(0, at));
}

}  // namespace

std::pair<std::string, std::string> render_batched_message(const std::string& host_label,
                                                           const std::vector<UpgradeFound>& upgrades) {
  const auto count = upgrades.size();
  // count == 1 picks the singular: "1 image update available on h" against "3 image updates
  // available on h".
  std::string title = fmt::format("{} image update{} available on {}", count, count == 1 ? "" : "s", host_label);
  std::string body;
  for (const auto& upgrade : upgrades) {
    const auto containers = upgrade.containers.size();
    std::string names;
    for (std::size_t i = 0; i < containers && i < kNamesShown; ++i) {
      if (i > 0) names += ", ";
      names += upgrade.containers[i].name;
    }
    // Example: eight containers show the first five names followed by ", +3 more".
    if (containers > kNamesShown) names = fmt::format("{}, +{} more", names, containers - kNamesShown);
    body += fmt::format("- {} -> {} ({} container{}: {})\n", upgrade.image_ref, short_digest(upgrade.remote_digest),
                        containers, containers == 1 ? "" : "s", names);
  }
  body += "\nOpen Kestrelyn: kestrelyn://";
  return {std::move(title), std::move(body)};
}

}  // namespace kestrelyn::image_upgrade
