#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 answering from a script, for outside services that
// cannot run here or cannot be made to misbehave on purpose (rate limits, redirects). Every
// request is answered on its own connection and recorded with its headers.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrelyn::test {

struct ScriptedAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::optional<std::string> header(const std::string& name) const;
};

class ScriptedHttpServer {
 public:
  // Answers are looked up by the whole target first, then by its path; anything else is 404.
  explicit ScriptedHttpServer(std::map<std::string, ScriptedAnswer> answers);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  std::vector<SeenRequest> requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrelyn::test
