#pragma once
// The installer's HTTPS client: GET requests with the User-Agent "Kestrelyn", redirects followed
// by hand so that every hop is checked against the hosts the caller allows, and downloads that
// stream into a file. Transfers run on the blocking pool; every one has time limits.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/managed_binary/origin.hpp"

namespace kestrelyn::managed_binary {

struct HttpOptions {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
  // Release records and checksum lists are small: the whole request has this long.
  std::chrono::milliseconds small_request_timeout{std::chrono::seconds(60)};
  // A download may take long on a slow line, but not stand still this long.
  std::chrono::seconds stall_timeout{60};
  std::size_t max_text_body{8 * 1024 * 1024};
  int max_redirects{10};
};

struct HttpFailure {
  enum class Kind {
    Transport,     // the connection, TLS or the body failed; `text` says how
    Status,        // a final status of 400 or more
    UntrustedHop,  // a redirect to a host outside the allowed ones; `url` is its target
    Cancelled,
    File,          // the download's file could not be written
  };
  Kind kind = Kind::Transport;
  std::string text;
  long status = 0;
  std::string url;
};

struct TextAnswer {
  std::string body;  // decoded to UTF-8 by the Content-Type's charset, malformed bytes replaced
};

struct DownloadOutcome {
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};

// Told of every chunk written: bytes so far and the announced length. Called on the blocking
// pool; it must not wait.
using DownloadProgress = std::function<void(std::uint64_t bytes, std::optional<std::uint64_t> total)>;

class ReleaseHttpClient {
 public:
  explicit ReleaseHttpClient(ReleaseEndpoint endpoint = release_endpoint_from_environment(), HttpOptions options = {});

  const ReleaseEndpoint& endpoint() const { return endpoint_; }
  const HttpOptions& options() const { return options_; }

  // A tool's download hosts plus the endpoint's own host when one was configured.
  std::vector<std::string> download_hosts(const std::vector<std::string>& tool_hosts) const;

  // The whole body of a small answer. Every hop after the first must be on one of `hosts`.
  boost::asio::awaitable<std::expected<TextAnswer, HttpFailure>> get_text(std::string url,
                                                                         std::vector<std::string> hosts,
                                                                         async::CancellationToken token) const;

  // Streams the body into `target` (created or truncated, 0666 before the umask), hashing it on
  // the way. Every hop must be on one of `hosts`.
  boost::asio::awaitable<std::expected<DownloadOutcome, HttpFailure>> download(
      std::string url, std::vector<std::string> hosts, std::filesystem::path target, DownloadProgress progress,
      async::CancellationToken token) const;

 private:
  ReleaseEndpoint endpoint_;
  HttpOptions options_;
};

// "HTTP status {status} for url ({url})": the text of a refused answer.
std::string status_text(long status, const std::string& url);

}  // namespace kestrelyn::managed_binary
