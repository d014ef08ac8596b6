/*
 * Runs a small HTTP/1.1 server on a loopback port chosen by the system, on its own thread, for
 * tests of a client. Every request except /_ipc/ping is recorded with lower-cased header names and
 * answered from the status and body answer() set for its target, or with 404; pings are only
 * counted. The test thread and the server thread share calls, pings and answers under one mutex.
 */
#include "tests/support/recording_daemon.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace kestrelyn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::optional<std::string> RecordedRequest::header(const std::string& lower_case_name) const {
  auto found = headers.find(lower_case_name);
  // Names are stored lower-cased, so a lookup in any other case finds nothing.
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

struct RecordingDaemon::State {
  asio::io_context io;
  // Port 0 lets the system pick a free port; port() reads back the one it chose.
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::string token = "recording-daemon-token";
  mutable std::mutex mutex;
  std::vector<RecordedRequest> calls;
  std::size_t pings = 0;
  std::map<std::string, std::pair<unsigned, std::string>> answers;
  std::thread thread;

  // Each connection's handlers hold a shared_ptr to their Session, so it lives while a read or
  // write is pending and is freed once a handler schedules nothing more.
  struct Session : std::enable_shared_from_this<Session> {
    Session(State& state, asio::ip::tcp::socket socket) : state(state), socket(std::move(socket)) {}
    State& state;
    asio::ip::tcp::socket socket;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;

    void read() {
      // The request is cleared before each read on a kept-alive connection, while buffer keeps any
      // bytes received past the previous request.
      request = {};
      http::async_read(socket, buffer, request,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (!ec) self->reply();
                       });
    }

    void reply() {
      response = {};
      response.version(11);
      response.keep_alive(request.keep_alive());
      std::string target(request.target());
      if (target == "/_ipc/ping") {
        std::lock_guard lock(state.mutex);
        ++state.pings;
        response.result(http::status::ok);
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"version":1,"pid":)" + std::to_string(::getpid()) +
                          R"(,"startedAt":"2024-01-01T00:00:00Z"})";
      } else {
        RecordedRequest recorded{std::string(request.method_string()), target, {}, request.body()};
        for (const auto& field : request) {
          std::string name(field.name_string());
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          // For a header sent more than once, the last value is kept.
          recorded.headers[name] = std::string(field.value());
        }
        std::lock_guard lock(state.mutex);
        state.calls.push_back(std::move(recorded));
        auto programmed = state.answers.find(target);
        if (programmed == state.answers.end()) {
          // A target with no programmed answer gets 404 with an empty body.
          response.result(http::status::not_found);
        } else {
          response.result(programmed->second.first);
          response.set(http::field::content_type, "application/json");
          response.body() = programmed->second.second;
        }
      }
      // prepare_payload sets Content-Length from the body.
      response.prepare_payload();
      http::async_write(socket, response,
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          // Without keep-alive the session ends here, and the socket closes as the
                          // last reference goes.
                          if (!ec && self->response.keep_alive()) self->read();
                        });
    }
  };

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, asio::ip::tcp::socket socket) {
      // An error, such as the one when the io_context stops, ends the accept loop.
      if (ec) return;
      std::make_shared<Session>(*this, std::move(socket))->read();
      accept();
    });
  }
};

RecordingDaemon::RecordingDaemon() : state_(std::make_unique<State>()) {
  // The first accept is queued before io.run starts, so run has work and does not return at once.
  state_->accept();
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

RecordingDaemon::~RecordingDaemon() {
  // Stopping the context ends run on the server thread, and join waits for it before State is
  // destroyed, which the thread's raw pointer relies on.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t RecordingDaemon::port() const { return state_->acceptor.local_endpoint().port(); }

const std::string& RecordingDaemon::token() const { return state_->token; }

void RecordingDaemon::write_discovery(const std::filesystem::path& data_dir) const {
  std::filesystem::create_directories(data_dir);
  // Writes this test process's pid, the server port and the token where a client would look for
  // them in data_dir.
  std::ofstream(data_dir / "daemon-ipc.json")
      << R"({"version":1,"pid":)" << ::getpid() << R"(,"port":)" << port() << R"(,"token":")"
      << token() << R"(","startedAt":"2024-01-01T00:00:00Z"})";
}

void RecordingDaemon::answer(const std::string& target, unsigned status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->answers[target] = {status, std::move(body)};
}

std::vector<RecordedRequest> RecordingDaemon::calls() const {
  std::lock_guard lock(state_->mutex);
  // A copy is returned so the test can inspect it while the server thread keeps recording.
  return state_->calls;
}

std::size_t RecordingDaemon::ping_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->pings;
}

}  // namespace kestrelyn::test
