#include "tests/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/text/ascii.hpp"

namespace kestrelyn::test {

namespace {

// Reason phrases for the statuses tests use; any other code gets the generic "Status".
std::string_view reason(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> LoopbackRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::lower_ascii(key) == text::lower_ascii(name)) return value;
  }
  return std::nullopt;
}

// For "/v2/?n=1" this gives "/v2/"; with no '?', find returns npos and the whole target is kept.
std::string LoopbackRequest::path() const { return target.substr(0, target.find('?')); }

std::string http_reply(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body) {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  for (const auto& [name, value] : headers) reply += name + ": " + value + "\r\n";
  // Connection: close matches serve, which handles one request per connection and then closes it.
  reply += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

struct LoopbackServer::State {
  SSL_CTX* ctx = nullptr;
  Handler handler;
  int listener = -1;
  std::uint16_t port = 0;
  // Atomic so the acceptor and held exchanges can read it; the destructor writes it under mutex so
  // a waiter cannot miss the notification.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable stopped;

  void serve(int fd);
  void accept_loop() {
    while (!stopping.load()) {
      pollfd waiting{listener, POLLIN, 0};
      // The poll wakes on a connection or when the destructor shuts the listener down.
      if (::poll(&waiting, 1, -1) <= 0) continue;
      // The destructor's shutdown wakes the poll, and checking stopping again stops the acceptor
      // from calling accept afterwards.
      if (stopping.load()) break;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      // Under mutex because the destructor swaps workers out. Each worker owns its fd and closes
      // it.
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

struct LoopbackExchange::Connection {
  std::mutex& mutex;
  std::condition_variable& stopped;
  const std::atomic<bool>& stopping;
  int fd;
  SSL* ssl;

  int receive(char* buffer, int size) {
    // Both paths share one convention: a positive byte count, or 0 or less at end of stream or on
    // error.
    return ssl != nullptr ? SSL_read(ssl, buffer, size) : static_cast<int>(::read(fd, buffer, size));
  }
};

bool LoopbackExchange::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = connection_.ssl != nullptr
                      ? SSL_write(connection_.ssl, bytes.data(), static_cast<int>(bytes.size()))
                      : static_cast<int>(::write(connection_.fd, bytes.data(), bytes.size()));
    // A partial write is resumed from where it stopped; 0 or less means the peer or the TLS
    // session is gone.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackExchange::hold_until_stopped() {
  std::unique_lock lock(connection_.mutex);
  // The predicate also covers a stop that came before the wait began, as well as spurious wakeups.
  connection_.stopped.wait(lock, [this] { return connection_.stopping.load(); });
}

void LoopbackServer::State::serve(int fd) {
  LoopbackExchange::Connection connection{mutex, stopped, stopping, fd, nullptr};
  if (ctx != nullptr) {
    connection.ssl = SSL_new(ctx);
    SSL_set_fd(connection.ssl, fd);
  }
  // A failed TLS handshake skips the handler and goes straight to freeing and closing.
  if (connection.ssl == nullptr || SSL_accept(connection.ssl) == 1) {
    std::string data;
    char buffer[4096];
    // Reads until the blank line that ends the head, giving up past 1 MiB (1u << 20 bytes) or when
    // the peer closes.
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < (1u << 20)) {
      const int n = connection.receive(buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    // Without a complete head, the connection is closed with no answer at all.
    if (const auto head_end = data.find("\r\n\r\n"); head_end != std::string::npos) {
      LoopbackRequest request;
      const std::string head = data.substr(0, head_end);
      std::size_t line_end = head.find("\r\n");
      const std::string start = head.substr(0, line_end);
      const auto space = start.find(' ');
      request.method = start.substr(0, space);
      // For "GET /x HTTP/1.1", space is 3 and rfind gives 6, so target is the 2 characters "/x".
      request.target = start.substr(space + 1, start.rfind(' ') - space - 1);
      std::size_t content_length = 0;
      while (line_end != std::string::npos) {
        // Each header line starts 2 bytes past the previous CRLF. The last line has no CRLF after
        // it inside head, so it runs to the end.
        const auto next = head.find("\r\n", line_end + 2);
        const std::string line =
            head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        if (const auto colon = line.find(':'); colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          // Only leading spaces are stripped; trailing spaces stay in the value.
          value.erase(0, value.find_first_not_of(' '));
          if (text::lower_ascii(line.substr(0, colon)) == "content-length") content_length = std::stoul(value);
          request.headers.emplace_back(line.substr(0, colon), std::move(value));
        }
        line_end = next;
      }
      // Bytes read past the head already belong to the body; the loop below tops it up to
      // Content-Length or until the peer stops sending.
      request.body = data.substr(head_end + 4);
      while (request.body.size() < content_length) {
        const int n = connection.receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
      }
      LoopbackExchange exchange(connection);
      handler(request, exchange);
      // The TLS close notify is sent only after the handler returns.
      if (connection.ssl != nullptr) SSL_shutdown(connection.ssl);
    }
  }
  if (connection.ssl != nullptr) SSL_free(connection.ssl);
  ::close(fd);
}

LoopbackServer::LoopbackServer(SSL_CTX* tls, Handler handler) : state_(std::make_unique<State>()) {
  state_->ctx = tls;
  state_->handler = std::move(handler);
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0) {
    ::close(state_->listener);
    // The constructor has taken ownership of tls, and the destructor does not run after a throw,
    // so the context is freed here.
    if (tls != nullptr) SSL_CTX_free(tls);
    throw std::runtime_error("loopback server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  // Reads back the port the kernel picked for the zero port left in address.
  state_->port = ntohs(address.sin_port);
  // Captures the raw State pointer, which stays alive until the destructor joins this thread.
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under mutex so a hold_until_stopped waiter, which checks it under the same lock, cannot
    // miss the notify_all that follows.
    state_->stopping = true;
  }
  state_->stopped.notify_all();
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    // The acceptor is already joined, so no new worker can appear while these are joined.
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) worker.join();
  // Freed only after every worker, whose SSL objects came from this context, has been joined.
  if (state_->ctx != nullptr) SSL_CTX_free(state_->ctx);
}

std::uint16_t LoopbackServer::port() const { return state_->port; }

}  // namespace kestrelyn::test
