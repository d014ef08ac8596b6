#pragma once
// Engine answers read while they arrive (logs, stats, events, pull progress) and connections
// taken over by the caller after an upgrade (exec attach). Both own their engine connection:
// destroying one, or cancelling its token, closes that connection.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/error.hpp"
#include "core/docker/multiplexed_stream.hpp"
#include "core/docker/request.hpp"

namespace kestrelyn::docker {

namespace detail {
struct StreamState;
struct UpgradedState;
}  // namespace detail

class ResponseStream {
 public:
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  unsigned status() const;
  std::optional<std::string> header(std::string_view name) const;

  // The body bytes that arrived next (chunked framing removed); nothing at the end.
  boost::asio::awaitable<std::expected<std::optional<std::string>, DockerError>> next_bytes();

  // The next line without its "\n" (a last line without one too); nothing at the end. A line
  // longer than `max_line` fails.
  boost::asio::awaitable<std::expected<std::optional<std::string>, DockerError>> next_line(
      std::size_t max_line = 1024 * 1024);

  // The next chunk of a log or attach stream, multiplexed or raw; nothing at the end.
  boost::asio::awaitable<std::expected<std::optional<LogChunk>, DockerError>> next_log_chunk();

  // A chunk whose bytes have already arrived, without reading; nothing when more must be read
  // first. Lets a reader take a whole read's worth of chunks without a wait for each.
  std::expected<std::optional<LogChunk>, DockerError> buffered_log_chunk();

  // Closes the engine connection now; later reads end with nothing.
  void close();

 private:
  friend struct detail::StreamState;
  explicit ResponseStream(std::unique_ptr<detail::StreamState> state);
  std::unique_ptr<detail::StreamState> state_;
};

class UpgradedConnection {
 public:
  UpgradedConnection(UpgradedConnection&&) noexcept;
  UpgradedConnection& operator=(UpgradedConnection&&) noexcept;
  ~UpgradedConnection();

  unsigned status() const;

  // Bytes from the engine (what arrived with the upgrade answer first); nothing once the engine
  // closed its side.
  boost::asio::awaitable<std::expected<std::optional<std::string>, DockerError>> read_some();

  boost::asio::awaitable<std::expected<void, DockerError>> write(std::string bytes);

  // Tells the engine that no more input follows, keeping the output side open.
  std::expected<void, DockerError> shutdown_write();

  void close();

 private:
  friend struct detail::UpgradedState;
  explicit UpgradedConnection(std::unique_ptr<detail::UpgradedState> state);
  std::unique_ptr<detail::UpgradedState> state_;
};

}  // namespace kestrelyn::docker
