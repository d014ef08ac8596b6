#pragma once
// The private sshd fixture as the forward and SSH host tests use it: clients and host-key
// policies for it, a silent TCP listener, a Unix echo server to forward to, the sshd log, and
// the sshd process that serves one of our own connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "forward/host_key/host_key.hpp"
#include "forward/remote/remote_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test::ssh_host {

inline std::filesystem::path fixture_dir() { return std::filesystem::path(ssh_fixture().key).parent_path(); }

inline std::string private_key_text() { return read_file(ssh_fixture().key); }

// What `ssh-keygen -lf` prints for the server's host key: its algorithm name comes from the
// public key line, its fingerprint from the tool.
inline forward::error::KeyIdentity host_key_identity() {
  auto pub = ssh_fixture().host_key_pub;
  auto printed = run_process({"ssh-keygen", "-lf", pub});
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  std::istringstream words(printed.out);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  std::istringstream line(read_file(pub));
  std::string algorithm;
  line >> algorithm;
  return {algorithm, fingerprint};
}

inline forward::host_key::HostKeyPolicy trusted_policy() {
  auto key = host_key_identity();
  return forward::host_key::HostKeyPolicy::expect(key.algorithm, key.fingerprint);
}

inline forward::remote::RemoteClient client_with(forward::remote::Authentication auth, std::string socket_path,
                                                  std::string username = ssh_fixture().user) {
  forward::remote::RemoteClient client;
  auto ssh = ssh_fixture();
  client.username = std::move(username);
  client.address = ssh.host;
  client.port = ssh.port;
  client.auth = std::move(auth);
  client.socket_path = std::move(socket_path);
  client.socket_path_explicit = true;
  return client;
}

inline forward::remote::Authentication key_auth() {
  return {forward::remote::Authentication::PublicKey{private_key_text()}};
}

inline forward::remote::Authentication password_auth(std::string password) {
  return {forward::remote::Authentication::Password{std::move(password)}};
}

// A user name no other test uses: sshd names it in its log as soon as it is asked to
// authenticate it, so its absence proves that no credential was sent.
inline std::string unique_user(std::string_view prefix) {
  std::random_device device;
  return fmt::format("{}-{:08x}", prefix, std::uniform_int_distribution<std::uint32_t>{}(device));
}

inline std::string sshd_log() { return read_file(fixture_dir() / "log"); }

inline bool wait_for_log(std::string_view needle, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (sshd_log().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Accepts TCP connections (the kernel does) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_{-1};
  std::uint16_t port_{0};
};

// A container of our own on the shared engine (created, never started), so that listings can be
// checked while other tests add and remove theirs.
class CreatedContainer {
 public:
  explicit CreatedContainer(std::string_view prefix) : name_(unique_name(prefix)) {
    auto made = run_docker(docker_fixture(), {"create", "--name", name_, "kestrelyn-test/busybox:latest"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
  }
  ~CreatedContainer() { run_docker(docker_fixture(), {"rm", "-f", name_}); }
  CreatedContainer(const CreatedContainer&) = delete;
  CreatedContainer& operator=(const CreatedContainer&) = delete;
  const std::string& name() const { return name_; }

  // Its entry in an engine's container listing; null when it is not there.
  nlohmann::json entry_in(const nlohmann::json& listing) const {
    for (const auto& container : listing) {
      for (const auto& name : container.value("Names", nlohmann::json::array())) {
        if (name == "/" + name_) return container;
      }
    }
    return nullptr;
  }

 private:
  std::string name_;
};

// A port nothing listens on.
inline std::uint16_t closed_port() {
  SilentListener taken;
  return taken.port();
}

// Echoes every byte back on each connection, until stopped; stopping removes its socket.
class UnixEchoServer {
 public:
  explicit UnixEchoServer(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, 16), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~UnixEchoServer() { stop(); }
  UnixEchoServer(const UnixEchoServer&) = delete;
  UnixEchoServer& operator=(const UnixEchoServer&) = delete;

  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    std::vector<std::thread> workers;
    while (!stopping_) {
      pollfd watched{fd_, POLLIN, 0};
      if (::poll(&watched, 1, 50) <= 0) continue;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      workers.emplace_back([client, this] {
        char buffer[4096];
        for (;;) {
          pollfd one{client, POLLIN, 0};
          if (::poll(&one, 1, 50) == 0) {
            if (stopping_) break;
            continue;
          }
          auto got = ::read(client, buffer, sizeof buffer);
          if (got <= 0 || ::write(client, buffer, static_cast<size_t>(got)) != got) break;
        }
        ::close(client);
      });
    }
    for (auto& worker : workers) worker.join();
  }

  std::filesystem::path path_;
  int fd_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Connects to a Unix socket, writes `message` and reads the same number of bytes back; what
// came back, or the empty text when the connection ended first.
inline std::string echo_through(const std::filesystem::path& socket, std::string_view message,
                                std::chrono::milliseconds within = std::chrono::seconds(10)) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  std::string back;
  if (::write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size())) {
    auto until = std::chrono::steady_clock::now() + within;
    char buffer[4096];
    while (back.size() < message.size() && std::chrono::steady_clock::now() < until) {
      pollfd one{fd, POLLIN, 0};
      if (::poll(&one, 1, 100) <= 0) continue;
      auto got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      back.append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return back;
}

// Like echo_through, with the writing on a thread of its own, so that a message larger than
// every buffer on the way can come back while it is still being sent.
inline std::string echo_large_through(const std::filesystem::path& socket, const std::string& message,
                                      std::chrono::milliseconds within = std::chrono::seconds(60)) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  std::thread writer([fd, &message] {
    std::size_t sent = 0;
    while (sent < message.size()) {
      auto wrote = ::write(fd, message.data() + sent, message.size() - sent);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
  });
  std::string back;
  auto until = std::chrono::steady_clock::now() + within;
  std::vector<char> buffer(65536);
  while (back.size() < message.size() && std::chrono::steady_clock::now() < until) {
    pollfd one{fd, POLLIN, 0};
    if (::poll(&one, 1, 100) <= 0) continue;
    auto got = ::read(fd, buffer.data(), buffer.size());
    if (got <= 0) break;
    back.append(buffer.data(), static_cast<size_t>(got));
  }
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  return back;
}

namespace detail {

struct TcpRow {
  std::uint16_t local_port{};
  std::uint16_t remote_port{};
  std::string inode;
};

inline std::vector<TcpRow> established_tcp() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::vector<TcpRow> rows;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "01") continue;
    auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    rows.push_back({port_of(local), port_of(remote), inode});
  }
  return rows;
}

inline std::set<std::string> socket_inodes_of(const std::filesystem::path& fd_dir) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(fd_dir, ec)) {
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

inline int parent_of(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("PPid:")) return std::stoi(line.substr(5));
  }
  return -1;
}

}  // namespace detail

// Kills the sshd process (a child of the fixture's listener) that serves `owner`'s one open
// connection to the fixture; its pid, or -1 when `owner` has no such connection or several.
// Only that connection's process is touched.
inline int kill_sshd_serving(pid_t owner) {
  auto ssh_port = ssh_fixture().port;
  auto ours = detail::socket_inodes_of(fmt::format("/proc/{}/fd", owner));
  std::vector<std::uint16_t> our_ports;
  for (const auto& row : detail::established_tcp()) {
    if (row.remote_port == ssh_port && ours.contains(row.inode)) our_ports.push_back(row.local_port);
  }
  if (our_ports.size() != 1) return -1;
  std::string server_inode;
  for (const auto& row : detail::established_tcp()) {
    if (row.local_port == ssh_port && row.remote_port == our_ports.front()) server_inode = row.inode;
  }
  int listener = std::stoi(read_file(fixture_dir() / "sshd.pid"));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    auto pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    if (detail::parent_of(pid) != listener) continue;
    if (!detail::socket_inodes_of(entry.path() / "fd").contains(server_inode)) continue;
    ::kill(std::stoi(pid), SIGKILL);
    return std::stoi(pid);
  }
  return -1;
}

inline int kill_sshd_serving_our_connection() { return kill_sshd_serving(::getpid()); }

// The Unix sockets in a forwards' directory.
inline std::vector<std::filesystem::path> sockets_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_socket()) found.push_back(entry.path());
  }
  return found;
}

}  // namespace kestrelyn::test::ssh_host
