#pragma once
// The daemon's one way of talking to Docker and Podman engines: HTTP/1.1 over a Unix socket or
// TCP. Clients are shared by every request to the same engine, so every operation may run from
// many tasks at once.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/error.hpp"
#include "core/docker/request.hpp"
#include "core/docker/stream.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::docker {

struct ClientOptions {
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  // The newest API version we speak; the engine's own, when lower, wins.
  std::string api_version{kMaxApiVersion};
  // Idle keep-alive connections kept for reuse.
  std::size_t max_idle_connections{4};
  // Stamps the engine's answers (last_answer).
  std::shared_ptr<const base::time::Clock> clock{base::time::system_clock()};
};

// The body of an upload, handed over piece by piece while it is sent. Nothing marks its end; a
// source that cannot go on ends early and keeps the reason to itself.
class RequestBodySource {
 public:
  virtual ~RequestBodySource() = default;
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
};

class DockerClient {
 public:
  // Opening talks to nobody. A Unix socket client fails at once when nothing exists at the
  // path; an HTTP client when the URL is not an http:// URL with a host.
  static std::expected<std::shared_ptr<DockerClient>, DockerError> open_unix(
      std::string socket_path, ClientOptions options = {});
  static std::expected<std::shared_ptr<DockerClient>, DockerError> open_http(
      std::string url, ClientOptions options = {});

  ~DockerClient();
  DockerClient(const DockerClient&) = delete;
  DockerClient& operator=(const DockerClient&) = delete;

  // The socket path or URL the client was opened for.
  const std::string& address() const;

  // The API version requests use: ours until the engine told us its own.
  std::string api_version() const;

  // When the head of the engine's latest answer to this client arrived, on the options' clock;
  // nothing before the first. A failure status is an answer too: the engine is there.
  std::optional<base::time::Clock::SteadyTime> last_answer() const;

  // Whether nothing since the engine's latest answer says it went away: no exchange since then
  // lost its connection before an answer, and no connection kept for reuse has been closed by
  // the engine or holds bytes nobody asked for (such a connection is dropped on the way).
  // Sends nothing.
  bool connections_intact();

  // GET /_ping. The engine's "Api-Version" answer header settles the version requests use;
  // an engine that sends none is asked for GET /version.
  boost::asio::awaitable<std::expected<void, DockerError>> ping(async::CancellationToken token);

  // One request, its whole answer read (bounded by the request's max_body). A failure status
  // is an error carrying the engine's message.
  boost::asio::awaitable<std::expected<Response, DockerError>> call(Request request,
                                                                    async::CancellationToken token);

  // As `call`, with the body read as JSON.
  boost::asio::awaitable<std::expected<nlohmann::json, DockerError>> call_json(
      Request request, async::CancellationToken token);

  // The answer's head within the request time-out, its body read later through the stream,
  // without a time limit. A failure status is an error carrying the engine's message.
  boost::asio::awaitable<std::expected<ResponseStream, DockerError>> stream(
      Request request, async::CancellationToken token);

  // As `stream`, with the body read from `body` and sent chunked while the engine reads it, so
  // an archive never has to sit whole in memory. Always on a new connection: a body that was
  // sent cannot be sent again.
  boost::asio::awaitable<std::expected<ResponseStream, DockerError>> stream_upload(
      Request request, RequestBodySource& body, async::CancellationToken token);

  // Sends the request asking to upgrade the connection and hands the raw connection over
  // (exec start for a terminal).
  boost::asio::awaitable<std::expected<UpgradedConnection, DockerError>> upgrade(
      Request request, async::CancellationToken token);

  struct Impl;

 private:
  explicit DockerClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestrelyn::docker
