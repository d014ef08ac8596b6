// Plays the trivy scanner for tests, where the real one cannot be downloaded.
//
// `--version` prints trivy's version block. The version, and a failing probe, are settings
// appended to this executable's own file after a marker line, so that the copies a test
// publishes as different releases answer as different versions.
//
// `image --format json --scanners vuln --image-src docker --cache-dir DIR [--db-repository R]
// IMAGE` logs trivy's progress lines on standard error, looks the image up in the engine named
// by DOCKER_HOST (a unix socket), and prints a report of that image on standard output.
// FAKE_TRIVY_SCAN_MODE changes the ending: "hang" (stop after the first log lines and wait to be
// killed), "exit1" (a report, then exit status 1), "silent" (exit 0 without output).
// FAKE_TRIVY_PID_FILE, when set, receives the scanner's pid; FAKE_TRIVY_ARGS_FILE its arguments.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::map<std::string, std::string> own_settings() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string marker = std::string("\n#kestrelyn-fake") + "-trivy-settings#\n";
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

void log_line(const std::string& level, const std::string& text) {
  std::cerr << "2024-05-01T10:00:00.000Z\t" << level << "\t" << text << "\n" << std::flush;
}

std::string percent_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.~/:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

// GET /images/{ref}/json on the engine's socket: the status and the body.
std::pair<int, std::string> inspect_image(const std::string& socket_path, const std::string& image) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {0, "cannot connect to the engine"};
  }
  const std::string request = "GET /images/" + percent_encode(image) + "/json HTTP/1.0\r\nHost: docker\r\n\r\n";
  ::write(fd, request.data(), request.size());
  std::string reply;
  char buffer[8192];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const auto space = reply.find(' ');
  const auto head_end = reply.find("\r\n\r\n");
  if (space == std::string::npos || head_end == std::string::npos) return {0, "unreadable engine answer"};
  return {std::atoi(reply.c_str() + space + 1), reply.substr(head_end + 4)};
}

int version(const std::map<std::string, std::string>& settings) {
  auto exit_code = settings.find("probe_exit");
  if (exit_code != settings.end() && exit_code->second != "0") {
    std::cerr << "fatal: this build cannot run here\n";
    return std::atoi(exit_code->second.c_str());
  }
  auto found = settings.find("version");
  const std::string number = found == settings.end() ? "0.0.0-dev" : found->second;
  std::cout << "Version: " << number << "\n"
            << "Vulnerability DB:\n"
            << "  Version: 2\n"
            << "  UpdatedAt: 2024-05-01 06:12:44.52 +0000 UTC\n";
  return 0;
}

int scan(const std::vector<std::string>& args) {
  if (const char* args_file = std::getenv("FAKE_TRIVY_ARGS_FILE")) {
    std::ofstream out(args_file);
    for (const auto& arg : args) out << arg << "\n";
  }
  if (const char* pid_file = std::getenv("FAKE_TRIVY_PID_FILE")) {
    std::ofstream(pid_file) << ::getpid() << "\n";
  }
  std::string cache_dir;
  std::string image;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--cache-dir" && i + 1 < args.size()) {
      cache_dir = args[++i];
    } else if ((args[i] == "--format" || args[i] == "--scanners" || args[i] == "--image-src" ||
                args[i] == "--db-repository") && i + 1 < args.size()) {
      ++i;
    } else if (args[i].rfind("-", 0) == 0) {
      std::cerr << "unknown flag: " << args[i] << "\n";
      return 2;
    } else {
      image = args[i];
    }
  }
  if (image.empty() || cache_dir.empty()) {
    std::cerr << "usage: trivy image [flags] IMAGE\n";
    return 2;
  }
  const char* mode_env = std::getenv("FAKE_TRIVY_SCAN_MODE");
  const std::string mode = mode_env == nullptr ? "" : mode_env;
  struct stat info {};
  const bool fresh = ::stat((cache_dir + "/db/metadata.json").c_str(), &info) != 0;
  if (fresh) {
    log_line("INFO", "Need to update DB");
    log_line("INFO", "Downloading DB...");
    ::mkdir((cache_dir + "/db").c_str(), 0755);
    std::ofstream(cache_dir + "/db/metadata.json") << R"({"Version":2,"NextUpdate":"2024-05-02T06:12:44Z"})";
  }
  log_line("INFO", "Vulnerability scanning is enabled");
  if (mode == "hang") {
    // Stands for a scan that takes long: only a kill ends it.
    for (;;) ::pause();
  }
  if (mode == "silent") return 0;

  nlohmann::json metadata = nlohmann::json::object();
  const char* docker_host = std::getenv("DOCKER_HOST");
  if (docker_host != nullptr && std::string(docker_host).rfind("unix://", 0) == 0) {
    auto [status, body] = inspect_image(std::string(docker_host).substr(7), image);
    if (status != 200) {
      log_line("FATAL", "image scan error: unable to find the specified image \"" + image + "\"");
      return 1;
    }
    auto inspected = nlohmann::json::parse(body, nullptr, false);
    metadata["ImageID"] = inspected.value("Id", "");
    metadata["RepoTags"] = inspected.value("RepoTags", nlohmann::json::array());
    metadata["Size"] = inspected.value("Size", 0);
  }
  log_line("INFO", "Detected OS: busybox 1.35.0");
  log_line("INFO", "Detecting busybox vulnerabilities...");
  log_line("INFO", "Number of language-specific files: 0");

  nlohmann::json vulnerabilities = nlohmann::json::array(
      {{{"VulnerabilityID", "CVE-2022-48174"}, {"PkgName", "busybox"}, {"InstalledVersion", "1.35.0-r17"},
        {"FixedVersion", "1.35.0-r18"}, {"Severity", "CRITICAL"}, {"Title", "stack overflow in ash"}},
       {{"VulnerabilityID", "CVE-2023-42363"}, {"PkgName", "busybox"}, {"InstalledVersion", "1.35.0-r17"},
        {"FixedVersion", "1.35.0-r19"}, {"Severity", "MEDIUM"}, {"Title", "use-after-free in awk"}}});
  nlohmann::json report = {
      {"SchemaVersion", 2},
      {"CreatedAt", "2024-05-01T10:00:01.000Z"},
      {"ArtifactName", image},
      {"ArtifactType", "container_image"},
      {"Metadata", metadata},
      {"Results",
       nlohmann::json::array({{{"Target", image + " (busybox 1.35.0)"},
                               {"Class", "os-pkgs"},
                               {"Type", "busybox"},
                               {"Vulnerabilities", vulnerabilities}}})}};
  log_line("INFO", "Detected 2 vulnerabilities");
  std::cout << report.dump(2) << "\n";
  return mode == "exit1" ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") return version(own_settings());
  if (!args.empty() && args[0] == "image") return scan(args);
  std::cerr << "unknown command\n";
  return 2;
}
