/*
 * Tests the client's HTTP exchange against loopback sockets: a time limit ending a wait for a
 * reply, a refused connection that is told apart from a timeout, and a bad Host header value
 * refused before sending.
 */
#include "cli/client/http.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A loopback listener that never accepts: the kernel completes the handshake, so requests are
// sent and then meet silence.
class SilentListener {
 public:
  // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // backlog of 4 lets connections finish their handshake even though accept is never called.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace

// The 300 ms limit must end the exchange with timed_out set; the 5 s bound only checks that the
// call did not hang.
TEST(HttpExchange, LimitEndsAWaitForAReplyThatNeverComes) {
  SilentListener silent;
  kestrelyn::cli::client::HttpRequest request;
  request.port = silent.port();
  request.target = "/_ipc/ping";
  request.token = "t";
  request.timeout = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto reply = kestrelyn::cli::client::exchange(request);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().timed_out) << reply.error().text;
  EXPECT_LT(took, 5s);
}

// The listener is closed at the end of the block, so a connection to its port is refused, and that
// error must not be reported as a timeout.
TEST(HttpExchange, RefusedConnectionFailsAtOnce) {
  std::uint16_t port = 0;
  {
    SilentListener closed;
    port = closed.port();
  }
  kestrelyn::cli::client::HttpRequest request;
  request.port = port;
  request.method = "POST";
  request.target = "/v1/call/list_container";
  request.body = "{}";
  auto reply = kestrelyn::cli::client::exchange(request);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().timed_out) << reply.error().text;
}

// The error text must name the header that the host value would be sent in.
TEST(HttpExchange, HostHeaderWithALineBreakIsRefusedBeforeSending) {
  kestrelyn::cli::client::HttpRequest request;
  request.port = 1;
  request.host_header = "a\nb";
  auto reply = kestrelyn::cli::client::exchange(request);
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().text.find("X-Kestrelyn-Host"), std::string::npos);
}
