/*
 * Runs one HTTP exchange with libcurl on the blocking pool and lets a cancellation token stop it
 * from another thread. perform_exchange creates a shared Cancellation, hooks it to the token and
 * hands the work to perform. perform builds the easy handle, wires the callbacks and returns an
 * HttpAnswer or an error text. Transfer holds the kept body for the write and progress callbacks.
 * Cancellation holds the flag and the one open socket that cancel shuts down.
 */
#include "core/notifier/http_transfer.hpp"

#include <atomic>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/status.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include "core/async/blocking.hpp"
#include "core/tls/curl_global.hpp"
#include "core/tls/environment_trust.hpp"

namespace kestrelyn::notifier {

namespace {

// What a cancellation reaches from another thread: the flag libcurl's progress callback reads,
// and the transfer's socket, shut down at once so that a silent peer does not keep libcurl
// waiting for its next progress tick.
struct Cancellation {
  std::atomic<bool> cancelled{false};
  // Guards socket against the open and close callbacks on the transfer thread and against cancel
  // on another thread.
  std::mutex mutex;
  curl_socket_t socket = CURL_SOCKET_BAD;

  void cancel() {
    cancelled.store(true);
    std::lock_guard lock(mutex);
    if (socket != CURL_SOCKET_BAD) ::shutdown(socket, SHUT_RDWR);
  }
};

struct Transfer {
  std::size_t max_body = 0;
  std::string body;
  std::shared_ptr<Cancellation> cancellation;
};

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* cancellation = static_cast<Cancellation*>(user);
  std::lock_guard lock(cancellation->mutex);
  // A cancel that lands before connecting is honoured here: returning CURL_SOCKET_BAD fails the
  // connection instead of opening a socket that cancel would never see.
  if (cancellation->cancelled.load()) return CURL_SOCKET_BAD;
  // SOCK_CLOEXEC keeps the socket out of any program this process later starts.
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) cancellation->socket = socket;
  return socket;
}

int on_close_socket(void* user, curl_socket_t socket) {
  auto* cancellation = static_cast<Cancellation*>(user);
  std::lock_guard lock(cancellation->mutex);
  // The slot is cleared before close, under the lock, so cancel never shuts down a descriptor
  // number the system may have reused.
  if (cancellation->socket == socket) cancellation->socket = CURL_SOCKET_BAD;
  return ::close(socket);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // room cannot wrap below zero. With max_body 10, 8 bytes kept and a chunk of 5, room is 2, so 2
  // bytes are appended.
  const std::size_t room = transfer->max_body - std::min(transfer->max_body, transfer->body.size());
  transfer->body.append(data, std::min(n, room));
  // The full count is returned even when bytes are dropped, because a smaller count makes libcurl
  // abort the transfer with a write error.
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<Transfer*>(user)->cancellation->cancelled.load() ? 1 : 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

std::expected<HttpAnswer, std::string> perform(const HttpExchange& exchange, TransferLimits limits,
                                               std::shared_ptr<Cancellation> cancellation) {
  tls::init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected("cannot start an HTTP transfer");
  CURL* h = handle.get();
  Transfer transfer{limits.max_body, {}, std::move(cancellation)};
  char error_text[CURL_ERROR_SIZE] = {};

  HeaderList headers;
  for (const auto& [name, value] : exchange.headers) headers.add(name + ": " + value);
  if (exchange.body) {
    // A header with nothing after the colon removes libcurl's own header of that name, so a body
    // without a content type goes out without one.
    headers.add(exchange.content_type ? "Content-Type: " + *exchange.content_type : std::string("Content-Type:"));
    // No 100-continue round trip: the services answer the whole request.
    headers.add("Expect:");
  }

  curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  if (exchange.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    const std::string& body = exchange.body ? *exchange.body : std::string{};
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The size is set first so libcurl copies exactly that many bytes, and its copy outlives body.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Only http and https are allowed, so a URL with another scheme fails rather than being fetched.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps libcurl from using signals for time-outs, as a program with several threads
  // needs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting must be on for the transfer-info callback to run, and with it the
  // cancellation check.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, transfer.cancellation.get());
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, transfer.cancellation.get());
  // The system's trust store plus SSL_CERT_FILE, and SSL_CERT_DIR, OpenSSL's usual variables,
  // which libcurl itself does not read.
  tls::trust_environment_certificates(h);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  }

  const CURLcode code = curl_easy_perform(h);
  // The flag is checked too, because a cancel that shuts the socket down ends the transfer with a
  // socket error rather than the callback's code.
  if (code == CURLE_ABORTED_BY_CALLBACK || transfer.cancellation->cancelled.load()) {
    return std::unexpected("the request was cancelled");
  }
  if (code != CURLE_OK) return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));

  HttpAnswer answer;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<unsigned>(status);
  answer.body = std::move(transfer.body);
  char* location = nullptr;
  // libcurl reports the redirect target even though it does not follow it.
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.location = std::string(location);
  }
  return answer;
}

}  // namespace

std::string status_text(unsigned status) {
  // Beast gives "<unknown-status>" for codes it has no phrase for, and then only the number is
  // shown: 599 gives "599".
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (reason.empty() || reason == "<unknown-status>") return std::to_string(status);
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

boost::asio::awaitable<std::expected<HttpAnswer, std::string>> perform_exchange(HttpExchange exchange,
                                                                                TransferLimits limits,
                                                                                async::CancellationToken token) {
  tls::init_curl_once();
  auto cancellation = std::make_shared<Cancellation>();
  // The callback holds its own reference, so cancel can still reach the flag and socket while
  // perform runs.
  auto registration = token.on_cancel([cancellation] { cancellation->cancel(); });
  auto work = [exchange = std::move(exchange), limits, cancellation]() mutable {
    return perform(exchange, limits, std::move(cancellation));
  };
  // On the blocking pool: a transfer on an io thread would block it, and with it the strand that
  // shutdown needs to reach to cancel the transfer.
  auto answered = co_await async::run_blocking(std::move(work));
  co_return answered;
}

}  // namespace kestrelyn::notifier
