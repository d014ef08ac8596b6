/*
 * Writes the compose content from a deploy request into a new owner-only temporary file, runs the
 * tool's deploy command against that file and deletes it on every way out. deploy first checks
 * that the engine is one the tool may drive, then builds a unique path and writes the file on the
 * blocking pool. If no tool was given it locates one, then builds and runs the command. StackFile
 * guards the file across the awaits: each path that ends normally disarms it and removes the file
 * on the blocking pool, while a coroutine destroyed mid-wait destroys the still-armed guard, which
 * removes the file inline.
 */
#include "core/compose/deploy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "core/async/blocking.hpp"
#include "core/cli_resolver/cli_resolver.hpp"
#include "core/compose/command_line.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::compose {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Draws a random UUID and spells its 16 bytes as 32 lowercase hex digits, high nibble first, so a
// byte 0xa7 becomes "a7".
std::string uuid_hex() {
  boost::uuids::random_generator generate;
  const auto id = generate();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto byte : id) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
  }
  return out;
}

// Any error, including a file that is already gone, is discarded so that cleanup never turns an
// outcome into a failure.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The written file, removed on every way out of a deployment: on the blocking pool when the
// run ends, here when the call is abandoned while the tool runs.
class StackFile {
 public:
  explicit StackFile(std::filesystem::path path) : path_(std::move(path)) {}
  StackFile(const StackFile&) = delete;
  StackFile& operator=(const StackFile&) = delete;
  // Reached armed only when no exit path disarmed the guard, that is when the coroutine frame was
  // destroyed while suspended; nothing can be awaited then, so removal runs on the current thread.
  ~StackFile() {
    if (armed_) remove_quietly(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  // Each normal exit calls this just before awaiting the blocking removal, so the file is removed
  // exactly once.
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

// Takes the path by value so the lambda owns its copy while it runs on the blocking pool, apart
// from the caller's StackFile.
asio::awaitable<void> remove_stack_file(std::filesystem::path path) {
  auto remove = [path = std::move(path)] { remove_quietly(path); };
  co_await async::run_blocking(std::move(remove));
}

}  // namespace

std::filesystem::path stack_file_path() {
  std::error_code failed;
  auto folder = std::filesystem::temp_directory_path(failed);
  // When the system temporary folder cannot be determined, /tmp is used instead of failing the
  // deployment.
  if (failed) folder = "/tmp";
  return folder / ("kestrelyn-stack-" + std::to_string(::getpid()) + "-" + uuid_hex() + ".yml");
}

std::expected<void, CoreError> write_stack_file(const std::filesystem::path& path, const std::string& content) {
  // O_CREAT with O_EXCL fails if anything exists at the path, O_NOFOLLOW refuses a final symbolic
  // link, O_CLOEXEC keeps the descriptor out of spawned tools, and mode 0600 (before umask) limits
  // access to the owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CoreError::io({errno, std::system_category()}));
  std::size_t written = 0;
  // write may store fewer bytes than asked, so this loops until all are written: a 10-byte content
  // stored as 6 then 4 ends with written at 10. Empty content skips the loop and leaves an empty
  // file.
  while (written < content.size()) {
    auto count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0) {
      // A write interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is captured before close and remove run, since either may overwrite it.
      auto failure = CoreError::io({errno, std::system_category()});
      ::close(fd);
      remove_quietly(path);
      return std::unexpected(failure);
    }
    written += static_cast<std::size_t>(count);
  }
  // close can report a deferred write error, so its failure also fails the call and removes the
  // partial file.
  if (::close(fd) != 0) {
    auto failure = CoreError::io({errno, std::system_category()});
    remove_quietly(path);
    return std::unexpected(failure);
  }
  return {};
}

asio::awaitable<std::expected<types::DeployResult, CoreError>> deploy(state::DockerClient endpoint,
                                                                      runtime::RuntimeContext runtime,
                                                                      ipc::DeployComposeStackParams params,
                                                                      std::optional<std::filesystem::path> docker) {
  if (auto allowed = compose_cli_allowed(runtime); !allowed) co_return std::unexpected(allowed.error());
  auto path = stack_file_path();
  auto path_text = path.string();
  // The path text becomes a command-line argument, so a path that is not valid UTF-8 is refused
  // before anything is written.
  if (base::text::utf8_error(path_text)) co_return std::unexpected(CoreError::other("temp compose file path is not valid UTF-8"));

  // The captured path and params live in the coroutine frame, which stays alive until
  // run_blocking's result is awaited.
  auto write = [&path, &params] { return write_stack_file(path, params.compose_content); };
  auto written = co_await async::run_blocking(std::move(write));
  if (!written) co_return std::unexpected(written.error());
  // The guard exists only after a successful write; a failed write has already removed its own
  // partial file.
  StackFile file(path);

  if (!docker) {
    auto located = cli_resolver::ResolvedCli::discover("docker");
    if (!located) {
      file.disarm();
      co_await remove_stack_file(file.path());
      co_return std::unexpected(cli_resolver::to_core_error(located.error()));
    }
    docker = located->path();
  }
  auto command = build_deploy_command(*docker, endpoint, runtime, path_text, params, daemon_api_version());
  if (!command) {
    file.disarm();
    co_await remove_stack_file(file.path());
    co_return std::unexpected(command.error());
  }
  // If the coroutine is destroyed during this wait, the armed StackFile removes the file.
  auto output = co_await execute_compose_command(std::move(*command), runtime.kind);
  file.disarm();
  co_await remove_stack_file(file.path());
  // The file is removed before the outcome is reported, so a failed run also leaves nothing
  // behind.
  if (!output) co_return std::unexpected(output.error());
  co_return types::DeployResult{std::move(*output), std::nullopt};
}

}  // namespace kestrelyn::compose
