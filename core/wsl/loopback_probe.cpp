#include "core/wsl/loopback_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrelyn::wsl {

bool port_answers(std::uint16_t port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  // A refusal reported at once sets errno to something other than EINPROGRESS, and the probe
  // answers false without waiting.
  if (!connected && errno == EINPROGRESS) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd waiting{fd, POLLOUT, 0};
      // The time left is recomputed on each pass, so a poll interrupted by a signal resumes with
      // what remains. A negative remainder is clamped to 0, which checks once without waiting.
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 1) {
        int failure = 0;
        socklen_t length = sizeof failure;
        // Writable alone is not success: SO_ERROR holds the connect outcome, for example
        // ECONNREFUSED after a refused handshake.
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
      }
      // A poll timeout (0 ready) or a poll error other than EINTR leaves connected false.
      break;
    }
  }
  ::close(fd);
  return connected;
}

}  // namespace kestrelyn::wsl
