#pragma once
// A WSL command runner of the tests' own: no WSL can run here, so command lines are answered
// from a script and every call is recorded. The engine it can pretend to start listens for real
// on its loopback port, so the start sequence's and health check's TCP probes meet a socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error/core_error.hpp"
#include "core/wsl/commands.hpp"
#include "core/wsl/settings.hpp"

namespace kestrelyn::test::wsl_fake {

namespace wsl = kestrelyn::wsl;
using OutputResult = std::expected<wsl::CommandOutput, error::CoreError>;
using Answer = std::function<OutputResult(const std::string& command)>;

inline std::string joined(const std::string& program, const std::vector<std::string>& args) {
  std::string text = program;
  for (const auto& arg : args) text += " " + arg;
  return text;
}

// The command line of `command` run inside the distribution.
inline std::string inside(const std::string& command) { return "wsl -d kestrelyn-backend -- " + command; }

inline OutputResult ok(std::string out = {}) { return wsl::CommandOutput{std::move(out), {}, true}; }
inline OutputResult failed(std::string out = {}, std::string err = {}) {
  return wsl::CommandOutput{std::move(out), std::move(err), false};
}
inline OutputResult refused(std::string text) { return std::unexpected(error::CoreError::other(std::move(text))); }

// A listening socket on 127.0.0.1, closed with the object.
class Listener {
 public:
  explicit Listener(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

class ScriptedRunner final : public wsl::WslCommandRunner {
 public:
  // The newest rule whose text starts the command line answers it.
  void on(std::string prefix, Answer answer) {
    std::lock_guard hold(mutex_);
    rules_.emplace_back(std::move(prefix), std::move(answer));
  }
  void on(std::string prefix, OutputResult fixed) {
    on(std::move(prefix), [fixed](const std::string&) { return fixed; });
  }

  // What the detached start script does, given the port in its socat line.
  void on_spawn(std::function<std::optional<error::CoreError>(std::uint16_t port)> action) {
    std::lock_guard hold(mutex_);
    spawn_ = std::move(action);
  }

  OutputResult output(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds) override {
    const auto text = joined(program, args);
    Answer answer;
    {
      std::lock_guard hold(mutex_);
      calls_.push_back(text);
      for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (text.starts_with(rule->first)) {
          answer = rule->second;
          break;
        }
      }
    }
    if (!answer) return refused("no script for: " + text);
    return answer(text);
  }

  std::expected<void, error::CoreError> spawn_detached(const std::string& program,
                                                       const std::vector<std::string>& args) override {
    const auto text = joined(program, args);
    std::function<std::optional<error::CoreError>(std::uint16_t)> action;
    {
      std::lock_guard hold(mutex_);
      calls_.push_back("spawn " + text);
      action = spawn_;
    }
    if (!action) return std::unexpected(error::CoreError::other("no script for spawn"));
    const auto at = text.find("TCP-LISTEN:");
    const auto port = static_cast<std::uint16_t>(std::stoul(text.substr(at + 11)));
    if (auto failure = action(port)) return std::unexpected(*failure);
    return {};
  }

  std::vector<std::string> calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& prefix) const {
    std::lock_guard hold(mutex_);
    std::size_t n = 0;
    for (const auto& call : calls_) n += call.starts_with(prefix) ? 1 : 0;
    return n;
  }
  void forget_calls() {
    std::lock_guard hold(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Answer>> rules_;
  std::function<std::optional<error::CoreError>(std::uint16_t)> spawn_;
  std::vector<std::string> calls_;
};

// A Windows host with WSL and the distribution whose engine starts when asked: the start script
// opens the engine's port for real, and from then on the distribution reports the processes.
class FakeHost {
 public:
  FakeHost() : runner(std::make_shared<ScriptedRunner>()) {
    runner->on("wsl --status", ok("Default Version: 2\n"));
    runner->on("sc query vmcompute", ok("STATE: 4 RUNNING\n"));
    runner->on("wsl -l -q", [this](const std::string&) { return ok(distro_present ? "Ubuntu\r\nkestrelyn-backend\r\n" : "Ubuntu\r\n"); });
    runner->on("wsl -l -v", [this](const std::string&) {
      return ok(std::string("  NAME                 STATE           VERSION\n* Ubuntu               Running         2\n  "
                            "kestrelyn-backend    ") +
                (distro_present && distro_running ? "Running" : "Stopped") + "         2\n");
    });
    runner->on(inside("mkdir -p"), ok());
    runner->on(inside("sh -c { mountpoint"), ok());
    runner->on(inside("pkill"), [this](const std::string&) {
      std::lock_guard hold(mutex_);
      engine_.reset();
      return ok();
    });
    runner->on(inside("sh -c pkill -f"), [this](const std::string&) {
      std::lock_guard hold(mutex_);
      engine_.reset();
      return ok();
    });
    runner->on(inside("rm -f /var/run/docker.sock"), ok());
    runner->on_spawn([this](std::uint16_t port) -> std::optional<error::CoreError> {
      start_engine(port);
      return std::nullopt;
    });
    runner->on(inside("sh -c [ -S /var/run/docker.sock ]"), [this](const std::string&) {
      return engine_up() ? ok("ready\n") : ok();
    });
    runner->on(inside("sh -c echo | nc"), [this](const std::string&) {
      return engine_up() ? ok("listening\n") : failed();
    });
    runner->on(inside("pgrep -x dockerd"), [this](const std::string&) { return engine_up() ? ok("412\n") : failed(); });
    runner->on(inside("pgrep -x socat"), [this](const std::string&) { return engine_up() ? ok("413\n") : failed(); });
    runner->on(inside("docker info"), [this](const std::string&) { return engine_up() ? ok("27.3.1\n") : failed(); });
    runner->on(inside("docker version"), [this](const std::string&) { return engine_up() ? ok("27.3.1\n") : failed(); });
  }

  bool engine_up() const {
    std::lock_guard hold(mutex_);
    return engine_ != nullptr;
  }

  // What the start script does: the engine's port opens for real.
  void start_engine(std::uint16_t port) {
    std::lock_guard hold(mutex_);
    engine_ = std::make_unique<Listener>(port);
  }

  // The engine's processes die behind the runtime's back.
  void crash_engine() {
    std::lock_guard hold(mutex_);
    engine_.reset();
  }

  std::shared_ptr<ScriptedRunner> runner;
  std::atomic<bool> distro_present = true;
  std::atomic<bool> distro_running = true;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<Listener> engine_;
};

// A runtime configuration whose probes and pauses take no time, for tests that script every answer.
inline wsl::WslRuntimeConfig quick_config(const std::filesystem::path& data) {
  using namespace std::chrono_literals;
  auto config = wsl::WslRuntimeConfig::create(data, data / "alpine-rootfs.tar.gz", true);
  config.timings = {.socket_probe_pause = 0ms,
                    .relay_probe_pause = 0ms,
                    .host_connect_timeout = 200ms,
                    .host_connect_pause = 0ms,
                    .health_connect_timeout = 200ms,
                    .docker_info_deadline = 5s,
                    .monitor_period = 10s};
  return config;
}

inline std::string text_of(const error::CoreError& failure) { return error::describe(failure); }

}  // namespace kestrelyn::test::wsl_fake
