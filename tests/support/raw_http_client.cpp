/*
 * Opens a blocking TCP connection to loopback and writes exactly the bytes and piece boundaries a
 * test asks for. It reads back either one Content-Length answer at a time or everything until
 * close, keeping bytes read past one answer in pending_ for the next read.
 */
#include "tests/support/raw_http_client.hpp"

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrelyn::test {

RawClient::RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Turning off Nagle's algorithm below makes each write leave as its own segment instead of
  // merging with the next piece.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  timeval limit{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawClient::~RawClient() { ::close(fd_); }

void RawClient::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the server closed; what it answered is for the reader to say
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void RawClient::send_in_pieces(std::string_view bytes, const std::vector<std::size_t>& pieces) {
  for (auto size : pieces) {
    auto piece = bytes.substr(0, size);
    bytes.remove_prefix(piece.size());
    write_all(piece);
  }
  write_all(bytes);
}

void RawClient::send(std::string_view bytes) { write_all(bytes); }

std::string RawClient::read_answer() {
  std::string& got = pending_;
  char chunk[4096];
  while (true) {
    auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      auto length_at = got.find("Content-Length: ");
      // Content-Length is taken only from the head; e.g. for a head whose blank line starts at
      // index 40 and a length of 5, the answer is complete once 49 bytes are held.
      std::size_t length = length_at < end ? std::stoul(got.substr(length_at + 16)) : 0;
      if (got.size() >= end + 4 + length) {
        auto answer = got.substr(0, got.find("\r\n")) + "|" + got.substr(end + 4, length);
        got.erase(0, end + 4 + length);
        return answer;
      }
    }
    auto read = ::recv(fd_, chunk, sizeof chunk, 0);
    if (read <= 0) {
      // A close, an error or the 30 s time-out all end the read here; partial bytes come back
      // after "cut: ".
      auto seen = got.empty() ? std::string("closed") : "cut: " + got;
      got.clear();
      return seen;
    }
    got.append(chunk, static_cast<std::size_t>(read));
  }
}

std::string RawClient::read_to_close() {
  // Starts from bytes already read past the last answer; clear() leaves the moved-from member as
  // an empty string.
  std::string got = std::move(pending_);
  pending_.clear();
  char chunk[4096];
  while (true) {
    auto read = ::recv(fd_, chunk, sizeof chunk, 0);
    if (read > 0) {
      got.append(chunk, static_cast<std::size_t>(read));
      continue;
    }
    if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return got + "timeout";
    return got;
  }
}

std::vector<std::size_t> pieces_of(std::size_t size, std::size_t total) {
  // e.g. size 3 over total 10 gives {3, 3, 3}, and send_in_pieces writes the last byte on its own.
  return std::vector<std::size_t>(total / size, size);
}

std::vector<std::size_t> at_line_ends(std::string_view text) {
  std::vector<std::size_t> pieces;
  std::size_t from = 0;
  // Each piece ends just after a CRLF: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives {16, 9, 2}; bytes
  // after the last CRLF go in the final write.
  for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", from)) {
    pieces.push_back(end + 2 - from);
    from = end + 2;
  }
  return pieces;
}

}  // namespace kestrelyn::test
