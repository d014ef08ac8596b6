/*
 * SearchAnswer is the scripted reply, SearchRequest the recorded request, and SearchApiServer
 * joins them. The constructor binds an ephemeral loopback port and starts one thread running
 * serve, which accepts connections one at a time and passes each to answer. answer parses the
 * request head, picks the reply and records the request under mutex_, which requests() also takes,
 * so the test thread can read what was seen while serving goes on. The destructor stops and joins
 * the thread before closing the listening socket.
 */
#pragma once
// A registry search API of the tests' own on 127.0.0.1: it answers each request with the next
// scripted answer (the last one repeats) and records what it was asked. Plain HTTP/1.1, one
// request per connection, as a real server may choose.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrelyn::test {

// The defaults give a 200 with no headers and an empty body, which is also what is sent when no
// answers were scripted.
struct SearchAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SearchRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;

  // Names match case-insensitively and the first match wins. An absent header and an empty value
  // both give "".
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
  }
};

class SearchApiServer {
 public:
  explicit SearchApiServer(std::vector<SearchAnswer> answers) : answers_(std::move(answers)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero-initialised, so the port is 0 and the kernel picks a free one, which getsockname reads
    // back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last, once listener_ and port_ are set, since serve reads them.
    thread_ = std::thread([this] { serve(); });
  }

  ~SearchApiServer() {
    // serve checks stop_ between 50 ms polls, so join waits at most about one poll plus any answer
    // in progress. The listener is closed only after the join, so serve never polls a closed
    // descriptor.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  SearchApiServer(const SearchApiServer&) = delete;
  SearchApiServer& operator=(const SearchApiServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The base address a client is given: this server, path /v2.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v2"; }

  // Returns a copy, so the caller holds no lock while reading it.
  std::vector<SearchRequest> requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The short timeout lets the loop notice stop_; a timeout or a poll error just goes round
      // again.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      answer(connection);
      ::close(connection);
    }
  }

  void answer(int connection) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head; any request body is neither read nor
    // recorded. A client silent for 5 s, or a closed connection, drops the request unrecorded.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 5000) <= 0) return;
      auto n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    SearchRequest request;
    auto line_end = head.find("\r\n");
    auto request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "GET /v2/x HTTP/1.1", the target is the text between the two spaces, "/v2/x".
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::size_t at = line_end + 2;
    while (true) {
      auto end = head.find("\r\n", at);
      // An empty line marks the end of the headers.
      if (end == std::string::npos || end == at) break;
      auto line = head.substr(at, end - at);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        auto value = line.substr(colon + 1);
        // Only leading spaces are stripped from a value; lines without a colon are skipped.
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
      }
      at = end + 2;
    }
    SearchAnswer reply;
    {
      std::lock_guard lock(mutex_);
      // The index is the count of earlier requests, capped at the last answer. With two answers,
      // the third request gets answers_[min(2, 1)], the second answer again. Choosing and
      // recording under one lock keeps that count exact.
      reply = answers_.empty() ? SearchAnswer{} : answers_[std::min(seen_.size(), answers_.size() - 1)];
      seen_.push_back(std::move(request));
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [key, value] : reply.headers) out += key + ": " + value + "\r\n";
    // Content-Length and Connection: close let the client find the body's end, with one request
    // served per connection.
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL stops a client that has gone away from raising SIGPIPE; a failed send
      // abandons the reply.
      auto n = ::send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::vector<SearchAnswer> answers_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<SearchRequest> seen_;
  std::thread thread_;
};

}  // namespace kestrelyn::test
