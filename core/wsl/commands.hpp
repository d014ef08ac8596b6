#pragma once
// The seam through which every `wsl` command line reaches the operating system, and the pure
// pieces around it: the clean-up command lines of the engine and the readers of the distribution
// listings that `wsl -l` prints.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.hpp"

namespace kestrelyn::wsl {

// The managed distribution. Every command inside it is "wsl -d kestrelyn-backend -- ...".
inline constexpr std::string_view kDistroName = "kestrelyn-backend";

// What the system runner answers on a platform without WSL.
inline constexpr std::string_view kUnsupportedPlatform =
    "unsupported_platform: WSL2 is only available on Windows";

struct CommandSpec {
  std::string program;
  std::vector<std::string> args;  // one entry per argument; nothing is quoted by a shell

  friend bool operator==(const CommandSpec&, const CommandSpec&) = default;
};

struct CommandOutput {
  std::string out;
  std::string err;
  bool success = false;  // the process ended with a success status
};

// Shared by every clone of a runtime and called from several blocking-pool threads at once, so
// an implementation keeps no unguarded state. Both calls block.
class WslCommandRunner {
 public:
  virtual ~WslCommandRunner() = default;
  // Runs the command to its end; an error when it cannot run or outlives `timeout`.
  virtual std::expected<CommandOutput, error::CoreError> output(const std::string& program,
                                                                const std::vector<std::string>& args,
                                                                std::chrono::milliseconds timeout) = 0;
  // Starts the command and returns at once; the command outlives the call.
  virtual std::expected<void, error::CoreError> spawn_detached(const std::string& program,
                                                               const std::vector<std::string>& args) = 0;
};

// The daemon's runner. This build runs on a platform without WSL: every call is refused with
// kUnsupportedPlatform and nothing is started.
class SystemWslCommandRunner final : public WslCommandRunner {
 public:
  std::expected<CommandOutput, error::CoreError> output(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        std::chrono::milliseconds timeout) override;
  std::expected<void, error::CoreError> spawn_detached(const std::string& program,
                                                       const std::vector<std::string>& args) override;
};

// "wsl -d <distro> -- " in front of `args`.
std::vector<std::string> in_distro(std::string_view distro, std::vector<std::string> args);

// The four command lines that end the engine's processes inside `distro`: socat, dockerd,
// containerd, then the "sleep infinity" that keeps the start script alive.
std::vector<CommandSpec> cleanup_command_specs(std::string_view distro);

// Lines split at each line feed, a carriage return before it dropped with it; text after the
// last line feed is a line only when it is not empty.
std::vector<std::string_view> split_output_lines(std::string_view text);

// Whether `wsl -l -q` lists `distro`: a line equal to it once trimmed, ASCII case ignored.
bool parse_distro_list_quiet(std::string_view listing, std::string_view distro);

// Whether `wsl -l -v` shows `distro` running: a line that, lower-cased, contains both the name
// and "running". No columns are read, so a longer name that contains this one counts too.
bool parse_distro_running_verbose(std::string_view listing, std::string_view distro);

}  // namespace kestrelyn::wsl
