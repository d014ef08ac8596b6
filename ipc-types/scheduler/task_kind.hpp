/*
 * Declares the five background task kinds and the two names each one carries. The snake_case wire
 * string lives in the values table of EnumDecl, and the PascalCase name is returned by debug_name.
 * Both lists are written out by hand, so adding a kind means adding a row to values and a case to
 * the switch.
 */
#pragma once
// The kinds of background tasks. The wire string is also what the scheduler's table stores.

#include <array>
#include <string_view>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

enum class TaskKind { StatsAggregation, StatsRetentionPrune, ImageUpgradeCheck, AutoBackup, AutoPrune };

template <>
struct EnumDecl<TaskKind> {
  static constexpr std::string_view name = "TaskKind";
  static constexpr std::string_view doc =
      "Kinds of background tasks the scheduler can run.\n\n"
      "The scheduler's worker keeps the runnable kinds in a hash set for constant-time dispatch "
      "lookup.";
  static constexpr std::array values = {
      std::pair{TaskKind::StatsAggregation, std::string_view{"stats_aggregation"}},
      std::pair{TaskKind::StatsRetentionPrune, std::string_view{"stats_retention_prune"}},
      std::pair{TaskKind::ImageUpgradeCheck, std::string_view{"image_upgrade_check"}},
      std::pair{TaskKind::AutoBackup, std::string_view{"auto_backup"}},
      std::pair{TaskKind::AutoPrune, std::string_view{"auto_prune"}},
  };
};

// The name the scheduler's messages use for a kind, after "TaskKind::".
constexpr std::string_view debug_name(TaskKind kind) {
  switch (kind) {
    case TaskKind::StatsAggregation: return "StatsAggregation";
    case TaskKind::StatsRetentionPrune: return "StatsRetentionPrune";
    case TaskKind::ImageUpgradeCheck: return "ImageUpgradeCheck";
    case TaskKind::AutoBackup: return "AutoBackup";
    case TaskKind::AutoPrune: return "AutoPrune";
  }
  // Reached only for a value outside the five enumerators, such as one made by a cast, since the
  // switch returns for every declared kind.
  return "";
}

}  // namespace kestrelyn::ipc
