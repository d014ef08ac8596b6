// A load client with a thread per connection, each waiting in a blocking read, for the engine-call
// bench: the latencies wrk reports carry a tail of wrk's own, which this client shows apart. It
// sends one request at a time on each keep-alive connection and prints what the bench's wrk
// summary line holds: "requests_per_second p50 p90 p99 p99.9" (milliseconds).
//
// Usage: thread_client PORT CONNECTIONS SECONDS METHOD PATH [BEARER_TOKEN [BODY]]
// The server is on 127.0.0.1 and must answer each request with a Content-Length; any status but
// 2xx ends the run with an error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The body length a response head announces; nothing when it has none.
std::optional<std::size_t> content_length(std::string_view head) {
  auto folded = lower(head);
  auto at = folded.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(folded.c_str() + at + 17, nullptr, 10);
}

// Reads one whole response into `buffer` (which may hold the start of the next one after it);
// false when the connection failed, the status was not 2xx or the length is missing.
bool read_response(int fd, std::string& buffer) {
  char chunk[64 * 1024];
  std::size_t end = std::string::npos;
  while (true) {
    auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto length = content_length(std::string_view(buffer).substr(0, head_end + 2));
      if (!length || buffer.compare(0, 10, "HTTP/1.1 2") != 0) return false;
      end = head_end + 4 + *length;
      if (buffer.size() >= end) break;
    }
    auto got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  buffer.erase(0, end);
  return true;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()));
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s PORT CONNECTIONS SECONDS METHOD PATH [BEARER_TOKEN [BODY]]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int connections = std::atoi(argv[2]);
  const auto duration = std::chrono::duration<double>(std::atof(argv[3]));
  std::string request = std::string(argv[4]) + " " + argv[5] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (argc > 6) request += std::string("Authorization: Bearer ") + argv[6] + "\r\n";
  const std::string body = argc > 7 ? argv[7] : "";
  if (argc > 7) request += "Content-Type: application/json\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  const auto stop = start + std::chrono::duration_cast<Clock::duration>(duration);
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      int fd = connect_to(port);
      if (fd < 0) {
        failed = true;
        return;
      }
      auto& mine = latencies[static_cast<std::size_t>(i)];
      std::string buffer;
      while (!failed && Clock::now() < stop) {
        auto sent_at = Clock::now();
        if (!send_all(fd, request) || !read_response(fd, buffer)) {
          failed = true;
          break;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent_at).count());
      }
      ::close(fd);
    });
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) {
    std::fprintf(stderr, "a connection failed or was answered with a non-2xx status\n");
    return 1;
  }
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  std::printf("%.0f %.3f %.3f %.3f %.3f\n", static_cast<double>(all.size()) / elapsed, percentile(all, 50),
              percentile(all, 90), percentile(all, 99), percentile(all, 99.9));
  return 0;
}
