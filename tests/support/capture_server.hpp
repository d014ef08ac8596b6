#pragma once
// A loopback HTTP or HTTPS server standing in for an outside service (a notification service,
// the desktop application): it keeps every request exactly as it arrived (method, target,
// headers in order, body) and answers from a script, by path. An answer may be held until the
// server stops, to play a service that never answers.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/loopback_server.hpp"

namespace kestrelyn::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

using CapturedRequest = LoopbackRequest;  // headers as sent, in order

struct CaptureAnswer {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  bool never_answer = false;
};

enum class CaptureTransport { Http, Https };

class CaptureServer {
 public:
  explicit CaptureServer(CaptureTransport transport = CaptureTransport::Http);
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  // The answer for requests whose path (the target without its query) is `path`; others get
  // 200 with an empty body.
  void answer(const std::string& path, CaptureAnswer answer);
  // Answers taken in turn by the requests of `path`; the last one stays for any after.
  void answer_in_turn(const std::string& path, std::vector<CaptureAnswer> answers);

  std::uint16_t port() const;
  std::string authority() const;  // "127.0.0.1:{port}"
  std::string base_url() const;   // "http://127.0.0.1:{port}" or https
  // The authority that signed the HTTPS certificate, PEM (empty for plain HTTP).
  const std::string& ca_pem() const;

  std::vector<CapturedRequest> requests() const;
  // True once `count` requests have arrived, false when `within` passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds within) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrelyn::test
