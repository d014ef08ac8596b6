/*
 * Performs HTTPS GET requests with libcurl, one fresh handle per hop, on the blocking pool rather
 * than an io thread. fetch loops over perform_hop, checking each hop's host, resolving a Location
 * against the URL that answered and stopping at the first answer that is not a redirect. Only that
 * answer's body reaches a BodySink: TextSink collects text up to a size cap for get_text, and
 * FileSink writes to a file descriptor and hashes for download. CancelFlag copies the cancellation
 * token into an atomic that the progress callback polls.
 */
#include "core/managed_binary/http_client.hpp"
#include "base/text/ascii.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url.hpp>
#include <fmt/format.h>

#include "core/async/blocking.hpp"
#include "core/hub/client.hpp"
#include "core/tls/curl_global.hpp"
#include "core/tls/environment_trust.hpp"

namespace kestrelyn::managed_binary {

namespace {

// Where the body of one hop goes; a redirect's body is dropped.
struct BodySink {
  virtual ~BodySink() = default;
  // False stops the transfer (the reason is kept by the sink).
  virtual bool write(std::string_view bytes, std::optional<std::uint64_t> total) = 0;
};

// Per-transfer state shared by the header, body and progress callbacks through curl's user
// pointers; it lives on perform_hop's stack for the length of curl_easy_perform.
struct Hop {
  CURL* handle = nullptr;
  BodySink* sink = nullptr;
  std::atomic<bool>* cancelled = nullptr;
  std::string location;
  std::string content_type;
  bool sink_refused = false;
};

long status_of(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  // Each status line starts a new response, so headers from an interim response cannot leak into
  // the final one.
  if (line.starts_with("HTTP/")) {
    hop->location.clear();
    hop->content_type.clear();
    return line.size();
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is ignored.
  if (colon == std::string_view::npos) return line.size();
  // Names are lower-cased because HTTP header names are case-insensitive.
  auto name = text::lower_ascii(text::trim_ascii_space(line.substr(0, colon)));
  auto value = std::string(text::trim_ascii_space(line.substr(colon + 1)));
  if (name == "location") hop->location = value;
  if (name == "content-type") hop->content_type = value;
  // Returning anything but the full length would make curl abort the transfer.
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t n = size * count;
  const long status = status_of(hop->handle);
  // Only the final answer's body matters: a redirect's and a refusal's are not kept.
  if (is_redirect(status) || status >= 400) return n;
  curl_off_t length = -1;
  curl_easy_getinfo(hop->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  // curl reports -1 when no length was announced, which becomes an empty total.
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (!hop->sink->write(std::string_view(data, n), total)) {
    hop->sink_refused = true;
    // Returning 0 makes curl stop with a write error; the flag lets fetch tell a sink's refusal
    // apart from other failures.
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  return hop->cancelled->load() ? 1 : 0;
}

// Small caps the whole request's time. Download caps only a stall: below 1 byte per second for
// stall_timeout seconds.
enum class Limit { Small, Download };

struct HopResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string error_text;
  std::string location;
  std::string content_type;
  bool sink_refused = false;
};

HopResult perform_hop(const std::string& url, BodySink& sink, std::atomic<bool>& cancelled, const HttpOptions& options,
                      Limit limit) {
  // Global curl setup must happen before the first easy handle.
  tls::init_curl_once();
  HopResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) {
    result.code = CURLE_FAILED_INIT;
    result.error_text = "cannot start an HTTP transfer";
    return result;
  }
  Hop hop{handle.get(), &sink, &cancelled, {}, {}, false};
  // curl writes a detailed message here during perform; if it stays empty, the generic text for
  // the result code is used instead.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Kestrelyn");
  // Redirects are followed by the caller, one checked hop at a time.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Only https is accepted, so an http URL or redirect fails inside curl.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Timeouts then work without signals, which matters on the pool's worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Each hop is one fresh connection: nothing of a transfer outlives its handle.
  curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (limit == Limit::Small) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.small_request_timeout.count()));
  } else {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  // Progress reporting must be enabled, or the cancellation callback is never called.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
  tls::trust_environment_certificates(h);

  result.code = curl_easy_perform(h);
  result.status = status_of(h);
  result.error_text = error_text[0] != '\0' ? error_text : curl_easy_strerror(result.code);
  result.location = std::move(hop.location);
  result.content_type = std::move(hop.content_type);
  result.sink_refused = hop.sink_refused;
  return result;
}

// The absolute target of a Location header, resolved against the URL that answered it.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location) {
  auto parsed_base = boost::urls::parse_uri(base);
  auto reference = boost::urls::parse_uri_reference(location);
  if (!parsed_base || !reference) return std::nullopt;
  boost::urls::url resolved;
  auto done = boost::urls::resolve(*parsed_base, *reference, resolved);
  if (!done) return std::nullopt;
  return std::string(resolved.buffer());
}

// Follows redirects, each hop on an allowed host; the final answer's body went to `sink`.
std::expected<HopResult, HttpFailure> fetch(std::string url, const std::vector<std::string>& hosts, BodySink& sink,
                                            std::atomic<bool>& cancelled, const HttpOptions& options, Limit limit,
                                            bool check_first) {
  for (int hop = 0;; ++hop) {
    // The host is checked before the request, so a disallowed target is never contacted. The first
    // URL is checked only when check_first is set.
    if ((hop > 0 || check_first) && !is_origin_allowed(url, hosts)) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::UntrustedHop, {}, 0, url});
    }
    auto result = perform_hop(url, sink, cancelled, options, limit);
    // Cancellation is checked first, so an abort from the progress callback is reported as
    // Cancelled rather than as a transport error.
    if (cancelled.load() || result.code == CURLE_ABORTED_BY_CALLBACK) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::Cancelled, "cancelled", 0, url});
    }
    // A sink's refusal comes back as a normal result before the curl code is checked; callers must
    // inspect their sink.
    if (result.sink_refused) return result;
    if (result.code != CURLE_OK) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::Transport, result.error_text, result.status, url});
    }
    // A redirect status without a Location falls through to the status checks and is returned as
    // the final answer, its body having been discarded.
    if (is_redirect(result.status) && !result.location.empty()) {
      // With max_redirects 10, hops 0 to 9 may redirect, so at most 10 redirects are followed and
      // 11 requests made.
      if (hop >= options.max_redirects) {
        return std::unexpected(HttpFailure{HttpFailure::Kind::Transport,
                                           fmt::format("too many redirects from {}", url), result.status, url});
      }
      auto next = redirect_target(url, result.location);
      if (!next) {
        return std::unexpected(HttpFailure{HttpFailure::Kind::Transport,
                                           fmt::format("unreadable redirect target {}", result.location), result.status,
                                           url});
      }
      url = std::move(*next);
      continue;
    }
    if (result.status >= 400) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::Status, status_text(result.status, url), result.status, url});
    }
    return result;
  }
}

// Collects a text body and refuses the whole chunk that would pass the limit, appending nothing of
// it. A body of exactly the limit is accepted.
struct TextSink final : BodySink {
  explicit TextSink(std::size_t limit) : limit(limit) {}
  bool write(std::string_view bytes, std::optional<std::uint64_t>) override {
    if (body.size() + bytes.size() > limit) {
      too_large = true;
      return false;
    }
    body.append(bytes);
    return true;
  }
  std::size_t limit;
  std::string body;
  bool too_large = false;
};

// A byte-order mark decides the encoding; else the Content-Type's charset; else UTF-8.
std::string decode_text(std::string_view bytes, const std::string& content_type) {
  // A byte-order mark is stripped and fixes the charset whatever the Content-Type says.
  if (bytes.starts_with("\xEF\xBB\xBF")) return hub::client::body_text(bytes.substr(3), "text/plain; charset=utf-8");
  if (bytes.starts_with("\xFF\xFE")) return hub::client::body_text(bytes.substr(2), "text/plain; charset=utf-16le");
  if (bytes.starts_with("\xFE\xFF")) return hub::client::body_text(bytes.substr(2), "text/plain; charset=utf-16be");
  for (unsigned char c : content_type) {
    // A Content-Type holding control or non-ASCII bytes, other than a tab, is not passed on; an
    // empty type is given instead.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return hub::client::body_text(bytes, "");
  }
  return hub::client::body_text(bytes, content_type);
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Writes each chunk to the open descriptor while feeding the same bytes to a SHA-256 context,
// counting bytes and reporting progress. A failure is kept in `failure`, with `failure_text`
// overriding its message when set.
struct FileSink final : BodySink {
  FileSink(int fd, DownloadProgress progress) : fd(fd), progress(std::move(progress)), digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  }
  bool write(std::string_view bytes, std::optional<std::uint64_t> total) override {
    if (!announced) {
      announced = true;
      // The first chunk announces 0 bytes with the total before any data is counted.
      if (progress) progress(0, total);
    }
    count += bytes.size();
    EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size());
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      // Interrupted writes are retried, and short writes loop until the chunk is written.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::error_code(errno, std::generic_category());
        return false;
      }
      if (n == 0) {
        failure = std::make_error_code(std::errc::io_error);
        failure_text = "write zero";
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (progress) progress(count, total);
    return true;
  }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), out, &length);
    std::string text;
    // SHA-256 yields 32 bytes, so the text is 64 lower-case hexadecimal digits.
    for (unsigned int i = 0; i < length; ++i) text += fmt::format("{:02x}", out[i]);
    return text;
  }
  int fd;
  DownloadProgress progress;
  DigestContext digest;
  std::uint64_t count = 0;
  bool announced = false;
  std::error_code failure;
  std::string failure_text;
};

// Holds the cancellation flag that the transfer's progress callback reads.
struct CancelFlag {
  // The initial value comes from the token, so an already-cancelled token aborts at the first
  // progress call. `flag` is declared before `registration`, so it exists when the lambda copies
  // it. The lambda holds its own shared pointer, so the atomic outlives either side.
  explicit CancelFlag(const async::CancellationToken& token)
      : flag(std::make_shared<std::atomic<bool>>(token.is_cancelled())),
        registration(token.on_cancel([flag = flag] { flag->store(true); })) {}
  std::shared_ptr<std::atomic<bool>> flag;
  async::CancellationRegistration registration;
};

// Wraps synchronous work as a coroutine so that co_spawn can run it on another executor.
template <class T, class F>
boost::asio::awaitable<T> pool_body(F work) {
  co_return work();
}

// Transfers take as long as the peer makes them: they run on the blocking pool's own threads
// and only their result comes back. (async::run_blocking resumes its caller's executor before
// it calls the work, so a transfer there would hold an io thread for its whole length.)
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_pool(F work) {
  using T = std::invoke_result_t<F&>;
  auto body = pool_body<T>(std::move(work));
  // The caller suspends until the pool thread finishes, then resumes with the work's result.
  auto result = co_await boost::asio::co_spawn(async::blocking_pool().get_executor(), std::move(body),
                                               boost::asio::use_awaitable);
  co_return result;
}

}  // namespace

std::string status_text(long status, const std::string& url) {
  return fmt::format("HTTP status {} for url ({})", status, url);
}

ReleaseHttpClient::ReleaseHttpClient(ReleaseEndpoint endpoint, HttpOptions options)
    : endpoint_(std::move(endpoint)), options_(options) {}

std::vector<std::string> ReleaseHttpClient::download_hosts(const std::vector<std::string>& tool_hosts) const {
  auto hosts = tool_hosts;
  // The extra host is appended without removing duplicates.
  if (endpoint_.extra_download_host) hosts.push_back(*endpoint_.extra_download_host);
  return hosts;
}

boost::asio::awaitable<std::expected<TextAnswer, HttpFailure>> ReleaseHttpClient::get_text(
    std::string url, std::vector<std::string> hosts, async::CancellationToken token) const {
  // Lives in the coroutine frame across the co_await, so cancellation keeps reaching the transfer
  // while it runs.
  CancelFlag cancel(token);
  auto flag = cancel.flag;
  auto options = options_;
  // The lambda owns copies of everything it uses, so nothing refers to this client while it runs
  // on the pool.
  auto work = [url = std::move(url), hosts = std::move(hosts), flag, options]() -> std::expected<TextAnswer, HttpFailure> {
    TextSink sink(options.max_text_body);
    // False: the first URL is not checked, only the hops that redirects lead to.
    auto fetched = fetch(url, hosts, sink, *flag, options, Limit::Small, false);
    if (!fetched) return std::unexpected(std::move(fetched).error());
    // Checked after fetch because fetch returns a sink refusal as success.
    if (sink.too_large) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::Transport,
                                         fmt::format("the body exceeds {} bytes", options.max_text_body), 0, url});
    }
    return TextAnswer{decode_text(sink.body, fetched->content_type)};
  };
  auto result = co_await on_pool(std::move(work));
  co_return result;
}

boost::asio::awaitable<std::expected<DownloadOutcome, HttpFailure>> ReleaseHttpClient::download(
    std::string url, std::vector<std::string> hosts, std::filesystem::path target, DownloadProgress progress,
    async::CancellationToken token) const {
  CancelFlag cancel(token);
  auto flag = cancel.flag;
  auto options = options_;
  auto work = [url = std::move(url), hosts = std::move(hosts), target = std::move(target), flag, options,
               progress = std::move(progress)]() mutable -> std::expected<DownloadOutcome, HttpFailure> {
    // The file is created or truncated before any request, so a failed transfer leaves whatever
    // was written.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::File, std::error_code(errno, std::generic_category()).message(), 0, url});
    }
    FileSink sink(fd, std::move(progress));
    // True: even the first URL must be on an allowed host.
    auto fetched = fetch(url, hosts, sink, *flag, options, Limit::Download, true);
    std::error_code closing;
    // fsync and close always run, whatever fetch returned, so the descriptor is closed on every
    // path; the first of their errors is kept.
    if (::fsync(fd) != 0) closing = std::error_code(errno, std::generic_category());
    if (::close(fd) != 0 && !closing) closing = std::error_code(errno, std::generic_category());
    // A fetch failure is reported before a write failure, and a write failure before a closing
    // error.
    if (!fetched) return std::unexpected(std::move(fetched).error());
    if (sink.failure) {
      auto text = sink.failure_text.empty() ? sink.failure.message() : sink.failure_text;
      return std::unexpected(HttpFailure{HttpFailure::Kind::File, std::move(text), 0, url});
    }
    if (closing) return std::unexpected(HttpFailure{HttpFailure::Kind::File, closing.message(), 0, url});
    // An empty body never reached write, so the listener still gets one call.
    if (!sink.announced && sink.progress) sink.progress(0, std::nullopt);
    // The digest covers every byte received, which on success is every byte written.
    return DownloadOutcome{sink.hex(), sink.count};
  };
  auto result = co_await on_pool(std::move(work));
  co_return result;
}

}  // namespace kestrelyn::managed_binary
