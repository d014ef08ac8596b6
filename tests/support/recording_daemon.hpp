#pragma once
// A loopback HTTP server of the tests' own that speaks the daemon's side of the protocol: it
// answers the ping, records every request (headers included) and answers other routes with
// replies the test sets. For client tests that must see exactly what the client sends.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrelyn::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_case_name) const;
};

class RecordingDaemon {
 public:
  RecordingDaemon();
  ~RecordingDaemon();
  RecordingDaemon(const RecordingDaemon&) = delete;
  RecordingDaemon& operator=(const RecordingDaemon&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;

  // Writes daemon-ipc.json naming this server into `data_dir` (created when missing).
  void write_discovery(const std::filesystem::path& data_dir) const;

  // The reply to every later request for `target` (path and query). Unset targets get 404 with
  // an empty body, as the daemon answers an unknown procedure.
  void answer(const std::string& target, unsigned status, std::string body);

  // Everything received so far except pings, in arrival order.
  std::vector<RecordedRequest> calls() const;
  std::size_t ping_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrelyn::test
