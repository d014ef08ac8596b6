#pragma once
// The options of one compose command line. It never travels as an object of its own: the
// compose parameter records embed it, and its keys stand beside theirs at the top level.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ComposeGlobalOptions {
  std::string project_name;                 // compose's "-p"
  std::optional<std::string> working_dir;   // absent: no directory is chosen for the command
  // One string, comma-separated; the handler trims each piece and skips empty ones.
  std::optional<std::string> config_files;
  std::optional<std::string> env_file;
  std::optional<std::string> profile;
  std::optional<std::string> progress;  // handed to compose's "--progress" unchanged
  std::optional<bool> dry_run;
  friend bool operator==(const ComposeGlobalOptions&, const ComposeGlobalOptions&) = default;
};

template <>
struct RecordDecl<ComposeGlobalOptions> {
  using O = ComposeGlobalOptions;
  static constexpr std::string_view name = "ComposeGlobalOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("projectName", &O::project_name),
                           optional_null("workingDir", &O::working_dir),
                           optional_null("configFiles", &O::config_files),
                           optional_null("envFile", &O::env_file),
                           optional_null("profile", &O::profile),
                           optional_null("progress", &O::progress),
                           optional_null("dryRun", &O::dry_run));
  }
};

}  // namespace kestrelyn::ipc
