/*
 * Maps each Status to its stored word and back through one shared table, so the two directions
 * cannot drift apart.
 */
#include "core/image_upgrade/types.hpp"

#include <array>
#include <utility>

namespace kestrelyn::image_upgrade {

namespace {

constexpr std::array kWords{
    std::pair{Status::Unknown, std::string_view{"unknown"}},
    std::pair{Status::UpToDate, std::string_view{"up_to_date"}},
    std::pair{Status::UpgradeAvailable, std::string_view{"upgrade_available"}},
    std::pair{Status::WatchtowerManaged, std::string_view{"watchtower_managed"}},
    std::pair{Status::Orphaned, std::string_view{"orphaned"}},
    std::pair{Status::Error, std::string_view{"error"}},
};

}  // namespace

std::string_view status_word(Status status) {
  for (const auto& [value, word] : kWords) {
    if (value == status) return word;
  }
  // Reached only for a value outside the six enumerators in the table.
  return "unknown";
}

// A linear scan for an exact match, so "Up_To_Date" or " error" gives the error.
std::expected<Status, std::string> parse_status(std::string_view text) {
  for (const auto& [value, word] : kWords) {
    if (word == text) return value;
  }
  return std::unexpected("invalid image upgrade status: " + std::string(text));
}

}  // namespace kestrelyn::image_upgrade
