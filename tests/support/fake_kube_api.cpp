#include "tests/support/build_paths.hpp"
#include "tests/support/fake_kube_api.hpp"
#include "tests/support/loopback_tls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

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

std::string query_value(const std::string& target, const std::string& key) {
  const auto question = target.find('?');
  if (question == std::string::npos) return {};
  std::istringstream pairs(target.substr(question + 1));
  std::string pair;
  while (std::getline(pairs, pair, '&')) {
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
    out += stamps ? lines[i] : lines[i].substr(lines[i].find(' ') + 1);
    out += '\n';
  }
  return out;
}

std::string reason_phrase(unsigned status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

struct FakeKubeApi::State {
  std::map<std::string, FakeKubeAnswer> answers;
  std::string ca_pem;
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> workers;
  mutable std::mutex mutex;
  std::condition_variable stopped;
  std::vector<Seen> seen;

  const FakeKubeAnswer* find(const std::string& target) const {
    if (auto found = answers.find(target); found != answers.end()) return &found->second;
    auto path = target.substr(0, target.find('?'));
    if (auto found = answers.find(path); found != answers.end()) return &found->second;
    return nullptr;
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::istringstream lines(head);
      std::string method, target;
      lines >> method >> target;
      std::string authorization;
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind("Authorization:", 0) == 0 || line.rfind("authorization:", 0) == 0) {
          authorization = line.substr(14);
          while (!authorization.empty() && (authorization.front() == ' ')) authorization.erase(0, 1);
          while (!authorization.empty() && (authorization.back() == '\r')) authorization.pop_back();
        }
      }
      {
        std::lock_guard lock(mutex);
        seen.push_back({target, authorization});
      }
      FakeKubeAnswer answer;
      if (const auto* found = find(target)) {
        answer = *found;
        if (answer.pod_log) answer.body = shape_log(answer.body, target);
      } else {
        answer = kube_status(404, "NotFound", "the server could not find the requested resource");
      }
      if (answer.never_answer) {
        std::unique_lock lock(mutex);
        stopped.wait(lock, [this] { return stopping.load(); });
      } else {
        std::string reply = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) +
                            "\r\nContent-Type: " + answer.content_type +
                            "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + answer.body;
        std::size_t sent = 0;
        while (sent < reply.size()) {
          const int n = SSL_write(ssl, reply.data() + sent, static_cast<int>(reply.size() - sent));
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        SSL_shutdown(ssl);
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping.load()) {
      pollfd waiting{listener, POLLIN, 0};
      // The poll wakes on a connection or when stop() shuts the listener down.
      if (::poll(&waiting, 1, -1) <= 0) continue;
      if (stopping.load()) break;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex);
      workers.emplace_back([this, fd] { serve(fd); });
    }
  }
};

FakeKubeApi::FakeKubeApi(std::map<std::string, FakeKubeAnswer> answers) : state_(std::make_shared<State>()) {
  state_->answers = std::move(answers);
  auto tls = make_loopback_tls("fake-kube-ca", "kube-apiserver");
  state_->ca_pem = std::move(tls.ca_pem);
  state_->ctx = tls.server;

  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0) {
    throw std::runtime_error("fake API server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length);
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

FakeKubeApi::~FakeKubeApi() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopped.notify_all();
  ::shutdown(state_->listener, SHUT_RDWR);
  state_->acceptor.join();
  ::close(state_->listener);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state_->mutex);
    workers.swap(state_->workers);
  }
  for (auto& worker : workers) worker.join();
  SSL_CTX_free(state_->ctx);
}

std::uint16_t FakeKubeApi::port() const { return state_->port; }

std::string FakeKubeApi::server_url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

const std::string& FakeKubeApi::ca_pem() const { return state_->ca_pem; }

std::vector<FakeKubeApi::Seen> FakeKubeApi::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

std::vector<std::string> FakeKubeApi::targets_for(const std::string& path) const {
  std::vector<std::string> out;
  for (const auto& request : requests()) {
    if (request.target.substr(0, request.target.find('?')) == path) out.push_back(request.target);
  }
  return out;
}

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
  return {code, status.dump(), "application/json", false, false};
}

std::string fake_kubeconfig(const FakeKubeApi& api, const std::vector<std::string>& contexts) {
  const auto ca = base::text::base64_encode(api.ca_pem());
  std::string yaml = "apiVersion: v1\nkind: Config\nclusters:\n- name: fake\n  cluster:\n    server: " +
                     api.server_url() + "\n    certificate-authority-data: " + ca + "\nusers:\n- name: viewer\n" +
                     "  user:\n    token: fixture-token\ncontexts:\n";
  for (const auto& context : contexts) {
    yaml += "- name: \"" + context + "\"\n  context:\n    cluster: fake\n    user: viewer\n";
  }
  if (!contexts.empty()) yaml += "current-context: \"" + contexts.front() + "\"\n";
  return yaml;
}

}  // namespace kestrelyn::test
