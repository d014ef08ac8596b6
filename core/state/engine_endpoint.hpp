#pragma once
// Where an engine is, and the key under which its client is cached.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace kestrelyn::state {

struct DockerClient {
  // A local Unix socket; without a path, DOCKER_HOST or the default socket.
  struct Local {
    std::string id;
    std::optional<std::string> socket_path;
    friend bool operator==(const Local&, const Local&) = default;
  };
  // The local end of an SSH forward: "unix://" and its owner-only socket ("http://127.0.0.1:{port}"
  // in tunnel lists older daemons wrote).
  struct Remote {
    std::string id;
    std::string address;
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  // An engine URL, normalised.
  struct Tcp {
    std::string id;
    std::string url;
    friend bool operator==(const Tcp&, const Tcp&) = default;
  };
  struct AppleContainer {
    std::string id;
    friend bool operator==(const AppleContainer&, const AppleContainer&) = default;
  };

  std::variant<Local, Remote, Tcp, AppleContainer> value;

  // The cache key: the id, plus the address where two endpoints of one id must differ.
  std::string id() const;

  friend bool operator==(const DockerClient&, const DockerClient&) = default;
};

// "tcp://h:p" and "h:p" become "http://h:p"; http:// and https:// URLs stay as they are.
std::string normalize_tcp_address(std::string_view address);

// The endpoint's JSON form, {"Local": [id, path|null]}, {"Remote": [id, address]},
// {"Tcp": [id, url]} or {"AppleContainer": id}, as old tunnel lists hold it. The error is the
// reader's text.
std::expected<DockerClient, std::string> docker_client_from_json(const nlohmann::json& value);

}  // namespace kestrelyn::state
