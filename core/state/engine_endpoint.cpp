/*
 * Gives each endpoint its cache key, normalises TCP addresses, and reads an endpoint's one-key
 * JSON form into a DockerClient. Read errors use the shape "invalid type: X, expected Y" or
 * "invalid length N, expected Y". Local, Remote and Tcp bodies are two-element lists checked by
 * pair_of, whose second element the caller then checks. An AppleContainer body is a bare string.
 */
#include "core/state/engine_endpoint.hpp"

#include <nlohmann/json.hpp>

namespace kestrelyn::state {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Gives the reader's word for the value's type; every type not listed, numbers included, reads as
// "number".
std::string json_type(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number";
  }
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + json_type(value) + ", expected " + std::string(expected);
}

// A list of two elements, the first a string; the second checked by the caller.
std::expected<std::pair<std::string, const nlohmann::json*>, std::string> pair_of(
    const nlohmann::json& value, std::string_view variant) {
  // With variant "Local" the expected text is "tuple variant DockerClient::Local", and it is used
  // for both the type error and the length error.
  std::string expected = "tuple variant DockerClient::" + std::string(variant);
  if (!value.is_array()) return std::unexpected(invalid_type(value, expected));
  if (value.size() != 2) {
    return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + expected);
  }
  if (!value[0].is_string()) return std::unexpected(invalid_type(value[0], "a string"));
  // The pointer refers into `value`, so it is valid only while the caller's JSON lives.
  return std::pair{value[0].get<std::string>(), &value[1]};
}

}  // namespace

std::string DockerClient::id() const {
  return std::visit(Overloaded{
                        [](const Local& local) {
                          // With id "a" and path "/run/x.sock" the key is "a:/run/x.sock"; without
                          // a path it is just "a". A Remote key is the id alone.
                          return local.socket_path ? local.id + ":" + *local.socket_path : local.id;
                        },
                        [](const Remote& remote) { return remote.id; },
                        [](const Tcp& tcp) { return tcp.id + ":" + tcp.url; },
                        [](const AppleContainer& apple) { return apple.id + ":apple-container"; },
                    },
                    value);
}

std::string normalize_tcp_address(std::string_view address) {
  if (address.starts_with("http://") || address.starts_with("https://")) return std::string(address);
  if (address.starts_with("tcp://")) return "http://" + std::string(address.substr(6));
  return "http://" + std::string(address);
}

std::expected<DockerClient, std::string> docker_client_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "variant identifier"));
  // {} and maps with two or more keys both fail here.
  if (value.size() != 1) {
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected a map with exactly one variant");
  }
  auto first = value.begin();
  const std::string& name = first.key();
  const nlohmann::json& body = first.value();
  if (name == "Local") {
    auto pair = pair_of(body, "Local");
    if (!pair) return std::unexpected(pair.error());
    const auto& path = *pair->second;
    // A null second element means a Local with no socket path.
    if (path.is_null()) return DockerClient{DockerClient::Local{pair->first, std::nullopt}};
    if (!path.is_string()) return std::unexpected(invalid_type(path, "a string or null"));
    return DockerClient{DockerClient::Local{pair->first, path.get<std::string>()}};
  }
  if (name == "Remote" || name == "Tcp") {
    // The variant's own name goes into the error text, so a bad Tcp body is reported as Tcp.
    auto pair = pair_of(body, name);
    if (!pair) return std::unexpected(pair.error());
    const auto& address = *pair->second;
    if (!address.is_string()) return std::unexpected(invalid_type(address, "a string"));
    if (name == "Remote") return DockerClient{DockerClient::Remote{pair->first, address.get<std::string>()}};
    return DockerClient{DockerClient::Tcp{pair->first, address.get<std::string>()}};
  }
  if (name == "AppleContainer") {
    if (!body.is_string()) return std::unexpected(invalid_type(body, "a string"));
    return DockerClient{DockerClient::AppleContainer{body.get<std::string>()}};
  }
  return std::unexpected("unknown variant `" + name +
                         "`, expected one of `Local`, `Remote`, `Tcp`, `AppleContainer`");
}

}  // namespace kestrelyn::state
