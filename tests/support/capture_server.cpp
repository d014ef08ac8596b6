/*
 * Implements the capture server on top of a loopback server. A shared State holds the script of
 * answers by path and the list of requests seen, both guarded by one mutex. The loopback handler
 * passes each request to State::serve. The constructor sets up TLS when asked and keeps the CA
 * text for clients. The scripting, reading and waiting methods lock the same mutex, and a
 * condition variable wakes waiters each time a request is recorded.
 */
#include "tests/support/capture_server.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "tests/support/loopback_tls.hpp"

namespace kestrelyn::test {

struct CaptureServer::State {
  CaptureTransport transport = CaptureTransport::Http;
  std::string ca_pem;
  // Mutable so that the const reading and waiting methods can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::vector<CaptureAnswer>> answers;
  std::vector<CapturedRequest> seen;
  // Last, so its handlers are joined before the script and the record they use are gone.
  std::unique_ptr<LoopbackServer> server;

  void serve(const LoopbackRequest& request, LoopbackExchange& exchange) {
    // A default answer is a 200 with an empty body, which any path without a script gets.
    CaptureAnswer answer;
    {
      std::lock_guard lock(mutex);
      // A path with one scripted answer keeps it for good. With several, each request takes the
      // front one and removes it until a single answer is left. With answers [503, 200], requests
      // get 503, then 200, then 200 for every request after.
      if (auto found = answers.find(request.path()); found != answers.end() && !found->second.empty()) {
        answer = found->second.front();
        if (found->second.size() > 1) found->second.erase(found->second.begin());
      }
      // The request is recorded before it is answered, so a waiter sees even a request whose
      // answer is held forever.
      seen.push_back(request);
    }
    // The notify comes after the lock is released, so woken waiters can take the mutex at once.
    changed.notify_all();
    if (answer.never_answer) {
      // Blocks this handler until the server stops, leaving the client with no response.
      exchange.hold_until_stopped();
    } else {
      exchange.send(http_reply(answer.status, answer.headers, answer.body));
    }
  }
};

CaptureServer::CaptureServer(CaptureTransport transport) : state_(std::make_shared<State>()) {
  state_->transport = transport;
  // A null context makes the loopback server speak plain HTTP.
  SSL_CTX* ctx = nullptr;
  if (transport == CaptureTransport::Https) {
    auto tls = make_loopback_tls("capture-ca", "capture-server");
    state_->ca_pem = std::move(tls.ca_pem);
    ctx = tls.server;
  }
  state_->server = std::make_unique<LoopbackServer>(
      ctx, [state = state_.get()](const LoopbackRequest& request, LoopbackExchange& exchange) {
        state->serve(request, exchange);
      });
}

CaptureServer::~CaptureServer() = default;

// Replaces any earlier script for the path, including a list set by answer_in_turn.
void CaptureServer::answer(const std::string& path, CaptureAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = {std::move(answer)};
}

// An empty list leaves the path answered with the default 200, since serve skips empty scripts.
void CaptureServer::answer_in_turn(const std::string& path, std::vector<CaptureAnswer> answers) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = std::move(answers);
}

std::uint16_t CaptureServer::port() const { return state_->server->port(); }

std::string CaptureServer::authority() const { return "127.0.0.1:" + std::to_string(port()); }

std::string CaptureServer::base_url() const {
  return (state_->transport == CaptureTransport::Https ? "https://" : "http://") + authority();
}

const std::string& CaptureServer::ca_pem() const { return state_->ca_pem; }

std::vector<CapturedRequest> CaptureServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

bool CaptureServer::wait_for_requests(std::size_t count, std::chrono::milliseconds within) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked under the lock before any waiting, so requests that arrived before
  // this call count too, and spurious wakeups are ignored.
  return state_->changed.wait_for(lock, within, [&] { return state_->seen.size() >= count; });
}

}  // namespace kestrelyn::test
