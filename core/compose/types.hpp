/*
 * Holds the plain records that the daemon returns for compose procedures, along with codec
 * declarations that give each record and enum its wire name and keys. ComposeProject summarizes
 * one project and DeployResult carries a deployment's output plus an optional warning. The
 * EnumDecl and RecordDecl specializations pair each member with a camelCase wire key. The two
 * optional members use optional_null and every other member is required.
 */
#pragma once
// The daemon's own records of the compose procedures.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::compose::types {

enum class ComposeStatus { Running, Partial, Stopped, Exited };

// One compose project, as the labels on its containers describe it.
struct ComposeProject {
  std::string name;
  // A default-constructed project reads as stopped, with both counts at zero.
  ComposeStatus status{ComposeStatus::Stopped};
  // From the project's first container: the labels as the compose tool stored them.
  std::optional<std::string> config_files;
  std::optional<std::string> working_dir;
  std::uint64_t container_count{0};
  std::uint64_t running_count{0};
  friend bool operator==(const ComposeProject&, const ComposeProject&) = default;
};

struct DeployResult {
  std::string output;  // the compose tool's standard output
  std::optional<std::string> warning;
  friend bool operator==(const DeployResult&, const DeployResult&) = default;
};

}  // namespace kestrelyn::compose::types

namespace kestrelyn::ipc {

template <>
struct EnumDecl<compose::types::ComposeStatus> {
  using S = compose::types::ComposeStatus;
  static constexpr std::string_view name = "ComposeStatus";
  static constexpr std::string_view doc = "";
  // Each enumerator is paired with the lowercase string it travels as. A new enumerator has no
  // wire string unless it is added here too.
  static constexpr std::array values = {
      std::pair{S::Running, std::string_view{"running"}}, std::pair{S::Partial, std::string_view{"partial"}},
      std::pair{S::Stopped, std::string_view{"stopped"}}, std::pair{S::Exited, std::string_view{"exited"}}};
};

template <>
struct RecordDecl<compose::types::ComposeProject> {
  using P = compose::types::ComposeProject;
  static constexpr std::string_view name = "ComposeProject";
  static constexpr std::string_view doc = "A compose project found on an engine.";
  static constexpr auto fields() {
    // Wire keys differ from member names (config_files becomes configFiles), so renaming a member
    // does not change the wire form.
    return std::make_tuple(required("name", &P::name), required("status", &P::status),
                           optional_null("configFiles", &P::config_files),
                           optional_null("workingDir", &P::working_dir),
                           required("containerCount", &P::container_count),
                           required("runningCount", &P::running_count));
  }
};

template <>
struct RecordDecl<compose::types::DeployResult> {
  using D = compose::types::DeployResult;
  static constexpr std::string_view name = "DeployResult";
  static constexpr std::string_view doc = "The outcome of a stack deployment.";
  static constexpr auto fields() {
    return std::make_tuple(required("output", &D::output), optional_null("warning", &D::warning));
  }
};

}  // namespace kestrelyn::ipc
