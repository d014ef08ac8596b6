/*
 * Runs the fake API server over loopback TLS, using a server certificate and CA from
 * make_loopback_tls. Each request goes to State::serve, which logs its target and Authorization
 * header under the mutex, finds an answer by whole target or by path, and then either replies or
 * holds the connection. The free functions load recorded answers from the fixtures folder, build
 * Status bodies, and write a kubeconfig that points at the server and trusts its CA.
 */
#include "tests/support/build_paths.hpp"
#include "tests/support/fake_kube_api.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/loopback_tls.hpp"


#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "base/text/base64.hpp"

namespace kestrelyn::test {

namespace {

// Returns the raw value of the first key=value pair after '?', without percent-decoding: for
// "/log?tailLines=2&timestamps=true" and "tailLines" it gives "2". When the key is missing or
// there is no query it returns an empty string, which callers read as absent.
std::string query_value(const std::string& target, const std::string& key) {
  const auto question = target.find('?');
  if (question == std::string::npos) return {};
  std::istringstream pairs(target.substr(question + 1));
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
    // rfind at position 0 is a prefix test, and the '=' is part of it, so key "tail" does not
    // match "tailLines=2".
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
  }
  return {};
}

// The last tailLines lines, each without its leading timestamp unless timestamps were asked for.
std::string shape_log(const std::string& log, const std::string& target) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  const auto tail = query_value(target, "tailLines");
  std::size_t first = 0;
  if (!tail.empty()) {
    const auto keep = std::stoul(tail);
    if (keep < lines.size()) first = lines.size() - keep;
  }
  const bool stamps = query_value(target, "timestamps") == "true";
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    // Drops everything up to and including the first space. A line with no space gets npos from
    // find, and npos + 1 wraps to 0, so the whole line is kept.
    out += stamps ? lines[i] : lines[i].substr(lines[i].find(' ') + 1);
    out += '\n';
  }
  return out;
}


}  // namespace

struct FakeKubeApi::State {
  std::map<std::string, FakeKubeAnswer> answers;
  std::string ca_pem;
  mutable std::mutex mutex;
  std::vector<Seen> seen;
  // Last, so its handlers are joined before the answers they read are gone.
  std::unique_ptr<LoopbackServer> server;

  // An exact target with its query wins over a bare path, so "/api/v1/pods?labelSelector=x" can
  // answer differently from plain "/api/v1/pods".
  const FakeKubeAnswer* find(const std::string& target) const {
    if (auto found = answers.find(target); found != answers.end()) return &found->second;
    auto path = target.substr(0, target.find('?'));
    if (auto found = answers.find(path); found != answers.end()) return &found->second;
    return nullptr;
  }

  void serve(const LoopbackRequest& request, LoopbackExchange& exchange) {
    {
      std::lock_guard lock(mutex);
      // Logged before the lookup, so 404s and held requests also show up in requests().
      seen.push_back({request.target, request.header("Authorization").value_or("")});
    }
    FakeKubeAnswer answer;
    if (const auto* found = find(request.target)) {
      // This is a copy: shaping the body leaves the stored log whole, so every request shapes from
      // the full log.
      answer = *found;
      if (answer.pod_log) answer.body = shape_log(answer.body, request.target);
    } else {
      answer = kube_status(404, "NotFound", "the server could not find the requested resource");
    }
    if (answer.never_answer) {
      exchange.hold_until_stopped();
    } else {
      exchange.send(http_reply(answer.status, {{"Content-Type", answer.content_type}}, answer.body));
    }
  }
};

// The handler captures the raw State pointer. The server is a member of that same State, so the
// pointer stays valid for as long as the server runs.
FakeKubeApi::FakeKubeApi(std::map<std::string, FakeKubeAnswer> answers) : state_(std::make_shared<State>()) {
  state_->answers = std::move(answers);
  auto tls = make_loopback_tls("fake-kube-ca", "kube-apiserver");
  state_->ca_pem = std::move(tls.ca_pem);
  state_->server = std::make_unique<LoopbackServer>(
      tls.server, [state = state_.get()](const LoopbackRequest& request, LoopbackExchange& exchange) {
        state->serve(request, exchange);
      });
}

FakeKubeApi::~FakeKubeApi() = default;

std::uint16_t FakeKubeApi::port() const { return state_->server->port(); }

std::string FakeKubeApi::server_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

const std::string& FakeKubeApi::ca_pem() const { return state_->ca_pem; }

std::vector<FakeKubeApi::Seen> FakeKubeApi::requests() const {
  // Returns a copy made under the lock, so callers can iterate over it while handlers keep
  // appending.
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<std::string> FakeKubeApi::targets_for(const std::string& path) const {
  std::vector<std::string> out;
  for (const auto& request : requests()) {
    // Compares only the part before '?', so "/api/v1/pods" matches requests with or without a
    // query, and each match is returned with its query intact.
    if (request.target.substr(0, request.target.find('?')) == path) out.push_back(request.target);
  }
  return out;
}

// Throws std::runtime_error naming the file when routes.json or any file it lists cannot be
// opened; a route without "file" makes at() throw.
std::map<std::string, FakeKubeAnswer> recorded_kube_answers() {
  const std::filesystem::path dir = std::filesystem::path(kestrelyn::test::source_dir()) / "tests/fixtures/k8s";
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("missing recorded answer " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const auto routes = nlohmann::json::parse(read(dir / "routes.json"));
  std::map<std::string, FakeKubeAnswer> answers;
  for (const auto& [target, route] : routes.items()) {
    FakeKubeAnswer answer;
    // Keys absent from a route fall back to 200, JSON and no log shaping; never_answer is not read
    // from the fixtures, so it stays false.
    answer.status = route.value("status", 200u);
    answer.body = read(dir / route.at("file").get<std::string>());
    answer.content_type = route.value("contentType", std::string("application/json"));
    answer.pod_log = route.value("podLog", false);
    answers.emplace(target, std::move(answer));
  }
  return answers;
}

FakeKubeAnswer kube_status(unsigned code, const std::string& reason, const std::string& message) {
  nlohmann::json status = {{"kind", "Status"},     {"apiVersion", "v1"},   {"metadata", nlohmann::json::object()},
                           {"status", "Failure"},  {"message", message},   {"reason", reason},
                           {"code", code}};
  // The aggregate fields in order are status, body, content type, never_answer and pod_log, and
  // the reply status equals the code inside the body.
  return {code, status.dump(), "application/json", false, false};
}

std::string fake_kubeconfig(const FakeKubeApi& api, const std::vector<std::string>& contexts) {
  // certificate-authority-data carries the PEM inline in base64, which is why the CA text is
  // encoded here.
  const auto ca = base::text::base64_encode(api.ca_pem());
  std::string yaml = "apiVersion: v1\nkind: Config\nclusters:\n- name: fake\n  cluster:\n    server: " +
                     api.server_url() + "\n    certificate-authority-data: " + ca + "\nusers:\n- name: viewer\n" +
                     "  user:\n    token: fixture-token\ncontexts:\n";
  for (const auto& context : contexts) {
    // Every context shares the one cluster and user, so contexts differ only in their names.
    yaml += "- name: \"" + context + "\"\n  context:\n    cluster: fake\n    user: viewer\n";
  }
  // With no names given, the output has no current-context line.
  if (!contexts.empty()) yaml += "current-context: \"" + contexts.front() + "\"\n";
  return yaml;
}

}  // namespace kestrelyn::test
