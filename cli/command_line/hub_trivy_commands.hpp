#pragma once
// What `kestrelyn hub ...` and `kestrelyn trivy ...` parse into. Their sub-commands carry their
// own --json and --pretty flags, and their handlers read only those.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrelyn::cli::commands::hub {

struct HubSearch {
  std::string query;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool json = false;
  bool pretty = false;
};

struct HubImage {
  std::string target;  // <namespace>/<name>, split by the handler
  bool json = false;
  bool pretty = false;
};

struct HubTags {
  std::string target;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool json = false;
  bool pretty = false;
};

using HubAction = std::variant<HubSearch, HubImage, HubTags>;

struct HubCommand {
  HubAction action;
};

}  // namespace kestrelyn::cli::commands::hub

namespace kestrelyn::cli::commands::trivy {

struct TrivyStatus {
  bool json = false;
  bool pretty = false;
};

struct TrivyInstall {
  std::optional<std::string> version;
  bool json = false;
};

struct TrivyUpdate {
  bool json = false;
};

struct TrivyRemove {
  bool json = false;
};

struct TrivyDir {
  bool json = false;
};

struct TrivyScan {
  std::string image;
  std::optional<std::string> db_repository;
  bool json = false;
  bool pretty = false;
};

using TrivyAction =
    std::variant<TrivyStatus, TrivyInstall, TrivyUpdate, TrivyRemove, TrivyDir, TrivyScan>;

struct TrivyCommand {
  TrivyAction action;
};

}  // namespace kestrelyn::cli::commands::trivy
