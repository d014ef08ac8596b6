#pragma once
// A loopback HTTPS server standing in for a Kubernetes API server, which cannot run here. It
// makes its own certificate authority at start, answers GET requests from recorded answers, and
// keeps the request targets it got. A route may hold its answer until the server stops, to play
// a server that never answers.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrelyn::test {

struct FakeKubeAnswer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool never_answer = false;
  // The body is a log of "timestamp message" lines: the answer honours the request's tailLines
  // and timestamps as the API server does.
  bool pod_log = false;
};

class FakeKubeApi {
 public:
  // Answers are looked up by the whole target ("/api/v1/pods?labelSelector=app%3Dweb") first,
  // then by its path alone; anything else is a 404 Status like the real server's.
  explicit FakeKubeApi(std::map<std::string, FakeKubeAnswer> answers);
  ~FakeKubeApi();
  FakeKubeApi(const FakeKubeApi&) = delete;
  FakeKubeApi& operator=(const FakeKubeApi&) = delete;

  std::uint16_t port() const;
  std::string server_url() const;
  // The certificate authority that signed the server's certificate, PEM.
  const std::string& ca_pem() const;
  // Every request target in the order they arrived, with the Authorization header seen.
  struct Seen {
    std::string target;
    std::string authorization;
  };
  std::vector<Seen> requests() const;
  // Targets only, those whose path is `path`.
  std::vector<std::string> targets_for(const std::string& path) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The recorded answers of tests/fixtures/k8s, as its routes.json maps request targets to files.
std::map<std::string, FakeKubeAnswer> recorded_kube_answers();

// A Status answer as the API server writes it.
FakeKubeAnswer kube_status(unsigned code, const std::string& reason, const std::string& message);

// A kubeconfig with one context per name, all pointing at `api` with a bearer token and its CA
// inline; the first name is the current context.
std::string fake_kubeconfig(const FakeKubeApi& api, const std::vector<std::string>& contexts);

}  // namespace kestrelyn::test
