// Resident memory of an idle kestrelyn-daemon: right after start, and after 1000 pings on one
// keep-alive connection. Target: under 15 MiB resident in both.
//
//   build/release/bench/daemon_memory_bench
//
// The daemon is the release binary next to this one (../bin/kestrelyn-daemon), or the one
// named by KESTRELYN_DAEMON_BIN. It runs on a fresh data directory and is stopped at the end.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Expressed in KiB because VmRSS is reported in kB.
constexpr double target_kib = 15 * 1024;

std::filesystem::path daemon_binary() {
  if (const char* named = std::getenv("KESTRELYN_DAEMON_BIN")) return named;
  // Two levels up from this executable: build/release/bench/daemon_memory_bench leads to
  // build/release/bin/kestrelyn-daemon.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
         "kestrelyn-daemon";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  // A missing or half-written file yields empty or partial text. The caller retries whatever
  // from_text rejects after 10 ms.
  return {std::istreambuf_iterator<char>(in), {}};
}

// VmRSS of a process in KiB.
double resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // substr(6) drops "VmRSS:". stod skips the spaces and stops before " kB", so "VmRSS:   12345
    // kB" gives 12345.
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6));
  }
  // Returns -1 when the status file or the line cannot be read.
  return -1;
}

struct RunningDaemon {
  std::filesystem::path data;
  pid_t pid = -1;
  kestrelyn::ipc::IpcDiscovery discovery;

  RunningDaemon() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrelyn-bench.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why a writable buffer is passed.
    data = ::mkdtemp(pattern.data());
    std::string binary = daemon_binary().string();
    std::string data_env = "KESTRELYN_APP_DATA_DIR=" + data.string();
    std::vector<char*> envp;
    for (char** item = environ; *item != nullptr; ++item) {
      // Every inherited KESTRELYN_ variable is dropped, so only the data directory set below
      // reaches the daemon.
      if (std::string_view(*item).starts_with("KESTRELYN_")) continue;
      envp.push_back(*item);
    }
    envp.push_back(data_env.data());
    // Both argv and envp are null-terminated for posix_spawn. They point into `binary` and
    // `data_env`, which outlive the call.
    envp.push_back(nullptr);
    char* argv[] = {binary.data(), nullptr};
    if (::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + binary);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto record = kestrelyn::ipc::from_text<kestrelyn::ipc::IpcDiscovery>(
          read_file(data / "daemon-ipc.json"));
      // A record counts only if it names the spawned pid.
      if (record && record->pid == static_cast<std::uint32_t>(pid)) {
        discovery = *record;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("the daemon did not announce itself");
  }

  ~RunningDaemon() {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
  }
};

class PingClient {
 public:
  // io_ is declared before socket_, so it is constructed first. The socket depends on that order.
  PingClient(std::uint16_t port, std::string token) : socket_(io_) {
    socket_.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    // Version 11 is HTTP/1.1, whose connections stay open by default. The same request object is
    // sent on every ping.
    request_ = {http::verb::get, "/_ipc/ping", 11};
    request_.set(http::field::host, "127.0.0.1");
    request_.set(http::field::authorization, "Bearer " + token);
  }
  bool ping() {
    http::write(socket_, request_);
    http::response<http::string_body> response;
    // buffer_ persists across calls, so bytes read past one response are kept for the next.
    http::read(socket_, buffer_, response);
    return response.result_int() == 200;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
};

void IdleDaemonResidentMemory(benchmark::State& state) {
  RunningDaemon daemon;
  // Let start-up settle: the database thread and the io threads have done their first work.
  std::this_thread::sleep_for(200ms);
  double after_start = resident_kib(daemon.pid);
  PingClient client(daemon.discovery.port, daemon.discovery.token);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      // SkipWithError does not stop the inner loop. The pings continue and the counters are still
      // set.
      if (!client.ping()) state.SkipWithError("a ping was not answered with 200");
    }
  }
  double after_pings = resident_kib(daemon.pid);
  state.counters["rss_after_start_KiB"] = after_start;
  state.counters["rss_after_1000_pings_KiB"] = after_pings;
  // 1 only when both readings are below the target.
  state.counters["under_15MiB"] = (after_start < target_kib && after_pings < target_kib) ? 1 : 0;
}

}  // namespace

// A single iteration: the time reported is the whole batch of 1000 pings.
BENCHMARK(IdleDaemonResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
