#pragma once
// A plain HTTP/1.1 client on 127.0.0.1 for tests: one keep-alive connection, one request at a
// time, blocking.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrelyn::test {

struct HttpReply {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

class LoopbackHttp {
 public:
  explicit LoopbackHttp(std::uint16_t port);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  // Sends one request on the connection (opening it when needed) and reads the whole answer.
  HttpReply request(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& body = {});

  // Sends a request and returns once the answer's head is read; chunks follow with next_chunk.
  unsigned start_streaming(const std::string& method, const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& headers = {},
                           const std::string& body = {});
  // A header of the streamed answer whose head start_streaming read.
  std::optional<std::string> stream_header(const std::string& name) const;
  // The next piece of a streamed body, or nothing at its end.
  std::optional<std::string> next_chunk();

  // Drops the connection without a word, as a client that went away.
  void disconnect();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrelyn::test
