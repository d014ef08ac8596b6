#pragma once
// Which local engine sockets to try, and whether an engine is Docker or Podman.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrelyn::runtime {

enum class RuntimePreference { Auto, Docker, Podman };

enum class RuntimeKind { Docker, Podman, AppleContainer, Unknown };

struct RuntimeContext {
  std::optional<std::string> api_version;
  RuntimeKind kind{RuntimeKind::Unknown};

  friend bool operator==(const RuntimeContext&, const RuntimeContext&) = default;
};

// "auto", "docker" or "podman", exactly.
std::optional<RuntimePreference> parse_runtime_preference(std::string_view text);
std::string_view runtime_preference_text(RuntimePreference preference);

// Reads a preference from JSON: a string naming it, or an object whose only key names it with
// the value null. The error is the reader's text.
std::optional<std::string> runtime_preference_from_json(const nlohmann::json& value,
                                                        RuntimePreference& out);

inline constexpr std::string_view kDockerSocket = "/var/run/docker.sock";
inline constexpr std::string_view kRootfulPodmanSocket = "/run/podman/podman.sock";

// Trimmed of Unicode white space; blank is absent.
std::optional<std::string> normalize_socket_path(std::optional<std::string_view> path);

// "{XDG_RUNTIME_DIR without trailing slashes}/podman/podman.sock"; absent for an absent value or
// one of slashes only.
std::optional<std::string> podman_rootless_socket_path(std::optional<std::string_view> runtime_dir);

// Never empty. A configured path is the only candidate whatever the preference.
std::vector<std::string> build_local_socket_candidates(RuntimePreference preference,
                                                       std::optional<std::string_view> configured,
                                                       std::optional<std::string_view> runtime_dir);

RuntimeKind detect_runtime_kind_from_endpoint(std::string_view endpoint);

// The engine's /version answer decides; the endpoint's text when it names neither engine.
RuntimeContext runtime_context_from_endpoint(std::string_view endpoint,
                                             const nlohmann::json* version_answer);

}  // namespace kestrelyn::runtime
