// An engine stand-in that answers every request at once, so that a bench can show what the
// daemon itself adds to a call: the real engine's own latency and its tail are left out. It
// serves HTTP/1.1 with keep-alive on a Unix socket from one thread: "/_ping" answers "OK",
// "/version" a version record, every other target an empty JSON list. Requests with a body are
// not expected (the list call has none) and end the connection.
//
// Usage: instant_engine SOCKET_PATH
// Runs until killed; prints "ready" on its standard output once it listens.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::string_view kVersion =
    R"({"ApiVersion":"1.43","MinAPIVersion":"1.12","Version":"24.0.0","Os":"linux","Arch":"amd64"})";

std::string answer(std::string_view head) {
  const auto line_end = head.find("\r\n");
  const auto request_line = head.substr(0, line_end);
  std::string_view type = "application/json";
  std::string_view body = "[]";
  if (request_line.find("/_ping") != std::string_view::npos) {
    type = "text/plain";
    body = "OK";
  } else if (request_line.find("/version") != std::string_view::npos) {
    body = kVersion;
  }
  std::string out = "HTTP/1.1 200 OK\r\nApi-Version: 1.43\r\nContent-Type: ";
  out.append(type).append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  out.append(body);
  return out;
}

bool has_body(std::string_view head) {
  return head.find("\r\nContent-Length:") != std::string_view::npos &&
         head.find("\r\nContent-Length: 0\r\n") == std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: instant_engine SOCKET_PATH\n");
    return 2;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "socket path too long: %s\n", argv[1]);
    return 2;
  }
  std::strcpy(address.sun_path, argv[1]);
  ::unlink(argv[1]);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("instant_engine: listen");
    return 1;
  }
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.fd = listener;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &watch);
  std::printf("ready\n");
  std::fflush(stdout);

  std::unordered_map<int, std::string> pending;
  auto drop = [&](int fd) {
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    pending.erase(fd);
  };
  epoll_event events[64];
  char chunk[16384];
  for (;;) {
    const int ready = ::epoll_wait(poller, events, 64, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        epoll_event readable{};
        readable.events = EPOLLIN;
        readable.data.fd = connection;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, connection, &readable);
        pending[connection];
        continue;
      }
      const auto got = ::read(fd, chunk, sizeof chunk);
      if (got <= 0) {
        drop(fd);
        continue;
      }
      auto& buffer = pending[fd];
      buffer.append(chunk, static_cast<std::size_t>(got));
      std::string replies;
      bool broken = false;
      for (auto end = buffer.find("\r\n\r\n"); end != std::string::npos; end = buffer.find("\r\n\r\n")) {
        const std::string_view head(buffer.data(), end + 4);
        if (has_body(head)) {
          broken = true;
          break;
        }
        replies += answer(head);
        buffer.erase(0, end + 4);
      }
      if (!replies.empty() && ::write(fd, replies.data(), replies.size()) != static_cast<ssize_t>(replies.size()))
        broken = true;
      if (broken) drop(fd);
    }
  }
}
