#include "tests/support/capture_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/ssl.h>

#include "tests/support/loopback_tls.hpp"

namespace kestrelyn::test {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string reason(unsigned status) {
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
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> CapturedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::nullopt;
}

struct CaptureServer::State {
  CaptureTransport transport = CaptureTransport::Http;
  std::string ca_pem;
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> workers;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::vector<CaptureAnswer>> answers;
  std::vector<CapturedRequest> seen;

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (ctx != nullptr) {
      ssl = SSL_new(ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        return;
      }
    }
    auto receive = [&](char* buffer, int size) {
      return ssl != nullptr ? SSL_read(ssl, buffer, size) : static_cast<int>(::read(fd, buffer, size));
    };
    auto send_all = [&](const std::string& bytes) {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        const int n = ssl != nullptr ? SSL_write(ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                     : static_cast<int>(::write(fd, bytes.data() + sent, bytes.size() - sent));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    };

    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < (1u << 20)) {
      const int n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    const auto head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      CapturedRequest request;
      const std::string head = data.substr(0, head_end);
      std::size_t line_end = head.find("\r\n");
      const std::string start = head.substr(0, line_end);
      const auto space = start.find(' ');
      request.method = start.substr(0, space);
      request.target = start.substr(space + 1, start.rfind(' ') - space - 1);
      std::size_t content_length = 0;
      while (line_end != std::string::npos) {
        const auto next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          if (lower(line.substr(0, colon)) == "content-length") content_length = std::stoul(value);
          request.headers.emplace_back(line.substr(0, colon), value);
        }
        line_end = next;
      }
      request.body = data.substr(head_end + 4);
      while (request.body.size() < content_length) {
        const int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
      }
      const auto path = request.target.substr(0, request.target.find('?'));
      CaptureAnswer answer;
      {
        std::lock_guard lock(mutex);
        if (auto found = answers.find(path); found != answers.end() && !found->second.empty()) {
          answer = found->second.front();
          if (found->second.size() > 1) found->second.erase(found->second.begin());
        }
        seen.push_back(std::move(request));
      }
      changed.notify_all();
      if (answer.never_answer) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping.load(); });
      } else {
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        for (const auto& [name, value] : answer.headers) reply += name + ": " + value + "\r\n";
        reply += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" + answer.body;
        send_all(reply);
        if (ssl != nullptr) SSL_shutdown(ssl);
      }
    }
    if (ssl != nullptr) SSL_free(ssl);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping.load()) {
      pollfd waiting{listener, POLLIN, 0};
      if (::poll(&waiting, 1, -1) <= 0) continue;
      if (stopping.load()) break;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

CaptureServer::CaptureServer(CaptureTransport transport) : state_(std::make_shared<State>()) {
  state_->transport = transport;
  if (transport == CaptureTransport::Https) {
    auto tls = make_loopback_tls("capture-ca", "capture-server");
    state_->ca_pem = std::move(tls.ca_pem);
    state_->ctx = tls.server;
  }
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0) {
    throw std::runtime_error("capture server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

CaptureServer::~CaptureServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) worker.join();
  if (state_->ctx != nullptr) SSL_CTX_free(state_->ctx);
}

void CaptureServer::answer(const std::string& path, CaptureAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = {std::move(answer)};
}

void CaptureServer::answer_in_turn(const std::string& path, std::vector<CaptureAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = std::move(answers);
}

std::uint16_t CaptureServer::port() const { return state_->port; }

std::string CaptureServer::authority() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::string CaptureServer::base_url() const {
  return (state_->transport == CaptureTransport::Https ? "https://" : "http://") + authority();
}

const std::string& CaptureServer::ca_pem() const { return state_->ca_pem; }

std::vector<CapturedRequest> CaptureServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

bool CaptureServer::wait_for_requests(std::size_t count, std::chrono::milliseconds within) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, within, [&] { return state_->seen.size() >= count; });
}

}  // namespace kestrelyn::test
