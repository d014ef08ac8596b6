/*
 * Picks the local container-engine sockets to try and classifies an engine as Docker, Podman or
 * Apple container, from the endpoint text or from the engine's /version JSON answer. The JSON
 * helpers return nothing for a missing key, a non-object or a wrong type, so a malformed answer
 * falls through to the endpoint check instead of failing. Preference parsing maps the three exact
 * words both ways and accepts JSON as a string or as a one-key object.
 */
#include "core/runtime/runtime.hpp"

#include <nlohmann/json.hpp>

#include "base/text/unicode_space.hpp"

namespace kestrelyn::runtime {

namespace {

// Only A to Z change; every other byte passes through, so matching ignores case for ASCII letters
// only.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Null for a non-object as well as for a missing key, so lookups can be chained on any JSON value
// without type checks.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::optional<RuntimePreference> parse_runtime_preference(std::string_view text) {
  if (text == "auto") return RuntimePreference::Auto;
  if (text == "docker") return RuntimePreference::Docker;
  if (text == "podman") return RuntimePreference::Podman;
  return std::nullopt;
}

std::string_view runtime_preference_text(RuntimePreference preference) {
  switch (preference) {
    case RuntimePreference::Auto: return "auto";
    case RuntimePreference::Docker: return "docker";
    case RuntimePreference::Podman: return "podman";
  }
  // Reached only for a value outside the three named ones, such as one cast from an integer.
  return "auto";
}

std::optional<std::string> runtime_preference_from_json(const nlohmann::json& value,
                                                        RuntimePreference& out) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // {"podman": null} yields "podman"; {"podman": 1} or an object with two keys takes the error
    // branch instead.
    name = value.begin().key();
  } else {
    return std::string("invalid type: expected string or map");
  }
  auto parsed = parse_runtime_preference(name);
  if (!parsed) {
    return "unknown variant `" + name + "`, expected one of `auto`, `docker`, `podman`";
  }
  out = *parsed;
  return std::nullopt;
}

std::optional<std::string> normalize_socket_path(std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  auto trimmed = base::text::trim_unicode_space(*path);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> podman_rootless_socket_path(std::optional<std::string_view> runtime_dir) {
  if (!runtime_dir) return std::nullopt;
  auto dir = *runtime_dir;
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  // "/run/user/1000//" trims to "/run/user/1000", giving "/run/user/1000/podman/podman.sock";
  // "///" trims to empty and gives nothing.
  if (dir.empty()) return std::nullopt;
  return std::string(dir) + "/podman/podman.sock";
}

std::vector<std::string> build_local_socket_candidates(RuntimePreference preference,
                                                       std::optional<std::string_view> configured,
                                                       std::optional<std::string_view> runtime_dir) {
  // A non-blank configured path is returned alone, so the preference and runtime directory are
  // ignored.
  if (auto path = normalize_socket_path(configured)) return {*path};
  std::vector<std::string> candidates;
  // Auto yields the Docker socket, then the rootless Podman socket when the runtime directory is
  // usable, then the rootful one; Docker yields one entry; Podman yields one or two.
  if (preference != RuntimePreference::Podman) candidates.emplace_back(kDockerSocket);
  if (preference != RuntimePreference::Docker) {
    if (auto rootless = podman_rootless_socket_path(runtime_dir)) candidates.push_back(*rootless);
    candidates.emplace_back(kRootfulPodmanSocket);
  }
  return candidates;
}

RuntimeKind detect_runtime_kind_from_endpoint(std::string_view endpoint) {
  auto lowered = ascii_lower(endpoint);
  // A whole-text match, unlike the substring tests below.
  if (lowered == "apple-container") return RuntimeKind::AppleContainer;
  // Podman is tested first, so "/run/docker/podman.sock" counts as Podman.
  if (contains(lowered, "podman.sock") || contains(lowered, "/podman/")) return RuntimeKind::Podman;
  if (contains(lowered, "docker.sock") || contains(lowered, "/docker/")) return RuntimeKind::Docker;
  return RuntimeKind::Unknown;
}

RuntimeContext runtime_context_from_endpoint(std::string_view endpoint,
                                             const nlohmann::json* version_answer) {
  // Without an answer the API version stays unknown and the endpoint alone decides.
  if (version_answer == nullptr) return {std::nullopt, detect_runtime_kind_from_endpoint(endpoint)};
  const auto& answer = *version_answer;

  // Words from the platform name, versions, component names and string detail values are joined
  // with spaces and lowered, so "podman" anywhere in them wins over "docker".
  std::vector<std::string> words;
  if (const auto* platform = member(answer, "Platform")) {
    if (auto name = string_member(*platform, "Name")) words.push_back(*name);
  }
  if (auto version = string_member(answer, "Version")) words.push_back(*version);
  auto api_version = string_member(answer, "ApiVersion");
  if (api_version) words.push_back(*api_version);
  bool engine_component = false;
  if (const auto* components = member(answer, "Components"); components && components->is_array()) {
    for (const auto& component : *components) {
      auto name = string_member(component, "Name");
      if (name) {
        words.push_back(*name);
        engine_component = engine_component || ascii_lower(*name) == "engine";
      }
      if (auto version = string_member(component, "Version")) words.push_back(*version);
      if (const auto* details = member(component, "Details"); details && details->is_object()) {
        for (const auto& [key, value] : details->items()) {
          if (value.is_string()) words.push_back(value.get<std::string>());
        }
      }
    }
  }
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  joined = ascii_lower(joined);

  RuntimeKind kind;
  if (contains(joined, "podman")) {
    kind = RuntimeKind::Podman;
  } else if (contains(joined, "docker")) {
    kind = RuntimeKind::Docker;
  } else if (string_member(answer, "Version") && api_version && string_member(answer, "MinAPIVersion") &&
             engine_component) {
    // An answer naming neither engine still counts as Docker when it carries Version, ApiVersion,
    // MinAPIVersion and a component named Engine in any case.
    kind = RuntimeKind::Docker;
  } else {
    kind = detect_runtime_kind_from_endpoint(endpoint);
  }
  // The API version is returned even when the kind came from the endpoint text.
  return {api_version, kind};
}

}  // namespace kestrelyn::runtime
