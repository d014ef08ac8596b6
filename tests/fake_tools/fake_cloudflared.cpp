// Plays cloudflared for tests, where the real one cannot be downloaded or reach its service.
//
// `--version` prints cloudflared's version banner. The version is a setting appended to this
// executable's own file after a marker line, so the copies a test publishes as different
// releases answer as different versions.
//
// `tunnel --url ORIGIN` logs cloudflared's start-up lines on standard error, asks the origin once
// for "/" over plain HTTP (as the real one forwards the first visitor), prints its quick-tunnel
// address inside the usual box, then keeps logging until it is stopped. It outlives a closed
// pipe the way a process whose reader went away must: write errors are ignored.
//
// Environment, read at start:
//   FAKE_CLOUDFLARED_RECORD_DIR  a directory that receives "<pid>.json": the arguments, the
//                                origin's answer and, once more than a full pipe of log lines was
//                                written, "drained": true
//   FAKE_CLOUDFLARED_MODE        "exit1": log 25 lines and exit with status 1; "foreign": print an
//                                https address of another domain; "silent": print nothing and wait
//   FAKE_CLOUDFLARED_LOG_BYTES   bytes of log written per line after the address (default 200)

#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::map<std::string, std::string> own_settings() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string marker = std::string("\n#kestrelyn-fake") + "-cloudflared-settings#\n";
  std::map<std::string, std::string> settings;
  const auto at = bytes.rfind(marker);
  if (at == std::string::npos) return settings;
  std::istringstream lines(bytes.substr(at + marker.size()));
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return settings;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// One log line on standard error as cloudflared writes it; a failed write is ignored.
void log_line(const std::string& level, const std::string& text) {
  const std::string line = "2024-05-01T10:00:00Z " + level + " " + text + "\n";
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const auto n = ::write(2, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// GET / on the origin "http://host:port": the status line's code, or the failure.
std::string ask_origin(const std::string& origin) {
  const std::string prefix = "http://";
  if (origin.rfind(prefix, 0) != 0) return "not an http origin";
  std::string rest = origin.substr(prefix.size());
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos) return "no port";
  std::string host = rest.substr(0, colon);
  const std::string port = rest.substr(colon + 1);
  if (host.size() > 1 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return "no address";
  std::string answer = "connect failed";
  for (auto* at = found; at != nullptr; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      ::close(fd);
      continue;
    }
    const std::string request = "GET / HTTP/1.0\r\nHost: " + rest + "\r\n\r\n";
    (void)::write(fd, request.data(), request.size());
    char buffer[64] = {};
    const auto n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string head(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    const auto space = head.find(' ');
    answer = space == std::string::npos ? "no answer" : head.substr(space + 1, 3);
    break;
  }
  ::freeaddrinfo(found);
  return answer;
}

void record(const std::string& dir, const nlohmann::json& state) {
  if (dir.empty()) return;
  const auto path = dir + "/" + std::to_string(::getpid()) + ".json";
  const auto temporary = path + ".tmp";
  {
    std::ofstream out(temporary);
    out << state.dump();
  }
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    const auto settings = own_settings();
    const auto version = settings.count("version") ? settings.at("version") : std::string("2024.6.1");
    std::cout << "cloudflared version " << version << " (built 2024-06-10-1200 UTC)\n";
    return 0;
  }
  if (args.size() != 3 || args[0] != "tunnel" || args[1] != "--url") {
    std::cerr << "fake cloudflared: unexpected arguments\n";
    return 2;
  }
  // A reader that went away must not end the tunnel.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string origin = args[2];
  const std::string mode = env("FAKE_CLOUDFLARED_MODE");
  const std::string dir = env("FAKE_CLOUDFLARED_RECORD_DIR");
  nlohmann::json state = {{"args", args}, {"drained", false}};

  if (mode == "silent") {
    for (;;) ::pause();
  }
  log_line("INF", "Thank you for trying Cloudflare Tunnel. Doing so, without a Cloudflare account, is a quick way to "
                  "experiment and try it out.");
  log_line("INF", "Requesting new quick Tunnel on trycloudflare.com...");
  if (mode == "exit1") {
    for (int i = 1; i <= 23; ++i) log_line("ERR", "failed to request quick Tunnel: attempt " + std::to_string(i));
    return 1;
  }
  state["origin"] = ask_origin(origin);
  record(dir, state);
  const std::string address = mode == "foreign" ? "https://tunnel.example.com"
                                                : "https://fake-tunnel-" + std::to_string(::getpid()) + ".trycloudflare.com";
  log_line("INF", "+--------------------------------------------------------------------------------------------+");
  log_line("INF", "|  Your quick Tunnel has been created! Visit it at (it may take some time to be reachable):  |");
  log_line("INF", "|  " + address + "                                          |");
  log_line("INF", "+--------------------------------------------------------------------------------------------+");
  if (mode == "foreign") {
    for (;;) ::pause();
  }
  const auto per_line = std::strtoul(env("FAKE_CLOUDFLARED_LOG_BYTES").empty() ? "200" : env("FAKE_CLOUDFLARED_LOG_BYTES").c_str(), nullptr, 10);
  const std::string filler(per_line, 'x');
  std::size_t written = 0;
  // Past four full pipes, whoever reads our output has kept reading.
  constexpr std::size_t kDrained = 4 * 64 * 1024;
  for (unsigned long n = 0;; ++n) {
    log_line("INF", "Registered tunnel connection connIndex=" + std::to_string(n % 4) + " " + filler);
    written += per_line + 80;
    if (!state["drained"].get<bool>() && written > kDrained) {
      state["drained"] = true;
      record(dir, state);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(written > kDrained ? 200 : 1));
  }
}
