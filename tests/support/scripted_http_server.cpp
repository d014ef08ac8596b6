/*
 * Runs a loopback HTTP server on a port the kernel picks, answering from a fixed map of scripted
 * replies. The constructor binds the listener and starts one thread in run(), which waits for
 * connections and handles them one at a time: serve() reads the request head, parses it, records
 * it under the mutex and writes the reply with Connection: close. State is held by a shared_ptr
 * that the thread's lambda also owns. The destructor stops and joins that thread before closing
 * the listener, and requests() hands the test a copy of the record.
 */
#include "tests/support/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrelyn::test {

namespace {

// Each byte goes through unsigned char, because std::tolower on a negative char is undefined.
std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Any status not listed gets the word Status as its reason phrase.
std::string reason(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// Lower-casing the asked name makes the lookup case-insensitive against the stored lower-case
// names; when a name repeats, the first one wins.
std::optional<std::string> SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == lower(name)) return value;
  }
  return std::nullopt;
}

struct ScriptedHttpServer::State {
  std::map<std::string, ScriptedAnswer> answers;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;
  std::thread thread;

  void serve(int client) {
    std::string data;
    char buffer[4096];
    // Reading stops at the blank line that ends the head; a peer that closes early gets no reply
    // and is not recorded.
    while (data.find("\r\n\r\n") == std::string::npos) {
      auto n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      data.append(buffer, static_cast<std::size_t>(n));
      // A head past 1 MiB is dropped the same way.
      if (data.size() > 1024 * 1024) return;
    }
    SeenRequest request;
    // Any body bytes after the blank line are neither parsed nor kept.
    auto head = data.substr(0, data.find("\r\n\r\n"));
    auto line_end = head.find("\r\n");
    auto first = head.substr(0, line_end);
    auto space = first.find(' ');
    request.method = first.substr(0, space);
    // For "GET /v1/x?a=1 HTTP/1.1", space is 3 and rfind is 13, giving the target "/v1/x?a=1" of
    // length 9.
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    // With no CRLF in the head there are no header lines, and the loop below is skipped.
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      auto end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      auto line = head.substr(at, end - at);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // emplace_back keeps repeated headers in arrival order; lines without a colon are skipped.
        request.headers.emplace_back(lower(line.substr(0, colon)), value);
      }
      at = end + 2;
    }
    ScriptedAnswer answer{404, {}, "{\"errors\":[{\"code\":\"NOT_FOUND\"}]}"};
    auto found = answers.find(request.target);
    // Falls back to the path alone, so "/v1/x?a=1" matches "/v1/x"; without '?' the same target is
    // looked up again.
    if (found == answers.end()) found = answers.find(request.target.substr(0, request.target.find('?')));
    if (found != answers.end()) answer = found->second;
    {
      // The request is recorded before the reply goes out, so a test that has read the reply finds
      // it in requests().
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    // A HEAD reply keeps the Content-Length of the body it leaves out.
    if (request.method != "HEAD") out += answer.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL makes a client that has hung up end the loop instead of raising SIGPIPE in
      // the test process.
      auto n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  void run() {
    while (!stopping) {
      pollfd watch{listener, POLLIN, 0};
      // The 50 ms timeout bounds how long the loop takes to notice stopping.
      if (::poll(&watch, 1, 50) <= 0) continue;
      int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  }
};

ScriptedHttpServer::ScriptedHttpServer(std::map<std::string, ScriptedAnswer> answers)
    : state_(std::make_shared<State>()) {
  state_->answers = std::move(answers);
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (state_->listener < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0, so bind takes a free one; getsockname below reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 16) != 0) {
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  // The lambda holds its own reference to State, so the thread never depends on the server
  // object's pointer.
  state_->thread = std::thread([state = state_] { state->run(); });
}

// The listener is closed only after join, so run() never polls a closed descriptor.
ScriptedHttpServer::~ScriptedHttpServer() {
  state_->stopping = true;
  state_->thread.join();
  ::close(state_->listener);
}

std::uint16_t ScriptedHttpServer::port() const { return state_->port; }

std::string ScriptedHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<SeenRequest> ScriptedHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

}  // namespace kestrelyn::test
