/*
 * Runs `docker compose pull` as a child process and turns each line it writes into a
 * ComposePullProgress record for the streaming runner. pull checks the engine and the service,
 * locates the tool, builds the command and hands a PullSource to run_stream; the tool starts only
 * on the first call to next(). Each next() yields one line from whichever output has one, and
 * after both close it reaps the tool and reports a non-zero exit as a final error. Any failure,
 * and destruction of a source whose tool still runs, kills the tool's whole process group.
 */
#include "core/compose/progress.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/cli_resolver/cli_resolver.hpp"
#include "core/compose/command_line.hpp"
#include "base/error/try.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::compose::progress {

namespace asio = boost::asio;
using error::CoreError;
using ipc::ComposePullProgress;
using process::Pipe;

namespace {

// The longest single output line read, 1024 * 1024 = 1,048,576 bytes.
constexpr std::size_t kMaxLine = 1024 * 1024;

using Item = std::optional<std::expected<ComposePullProgress, CoreError>>;

// Spawns lazily: nothing runs until the runner first asks for an item, and once finished_ is set
// every later call answers end of stream.
class PullSource final : public streaming::StreamSource<ComposePullProgress> {
 public:
  PullSource(process::Command command, std::optional<std::string> service)
      : command_(std::move(command)), service_(std::move(service)) {}

  // The runner drops the source when the stream is cancelled: a tool still running is killed
  // with its whole group, and the child reaps it.
  ~PullSource() override {
    if (child_) base::ignore_error(child_->kill_group(), "it may have ended on its own");
  }

  asio::awaitable<Item> next() override {
    // After an error or the normal end, each later call ends the stream without touching the
    // child.
    if (finished_) co_return std::nullopt;
    if (!child_) {
      auto executor = co_await asio::this_coro::executor;
      // Spawned on the executor that drives next(), so its pipes are read on the stream's own
      // executor.
      auto spawned = process::Child::spawn(executor, command_);
      if (!spawned) co_return fail(CoreError::io(spawned.error()));
      child_.emplace(std::move(*spawned));
    }
    auto line = co_await child_->next_line_of_either(kMaxLine);
    if (!line) co_return fail(CoreError::io(line.error()));
    if (*line) {
      auto& tagged = **line;
      // A line that is not valid UTF-8 ends the stream with illegal_byte_sequence instead of being
      // relayed.
      if (base::text::utf8_error(tagged.text)) {
        co_return fail(CoreError::io(std::make_error_code(std::errc::illegal_byte_sequence)));
      }
      // Each record names its pipe, so a client can tell standard error from standard output, and
      // carries the requested service, or none for a whole-project pull.
      auto stream = tagged.pipe == Pipe::Stdout ? ipc::ComposePullStream::Stdout : ipc::ComposePullStream::Stderr;
      co_return ComposePullProgress{std::move(tagged.text), stream, service_};
    }
    // An empty result means both outputs closed; finished_ is set before the wait so the next call
    // ends the stream even if waiting fails.
    finished_ = true;
    auto ended = co_await child_->wait();
    if (!ended) co_return std::expected<ComposePullProgress, CoreError>(std::unexpect, CoreError::io(ended.error()));
    if (!ended->success()) {
      co_return std::expected<ComposePullProgress, CoreError>(std::unexpect, non_zero_exit_error(*ended));
    }
    // A zero exit ends the stream with no error frame.
    co_return std::nullopt;
  }

 private:
  // A failure ends the stream; a tool still running is stopped without waiting for it.
  Item fail(CoreError error) {
    finished_ = true;
    if (child_) base::ignore_error(child_->kill_group(), "it may have ended on its own");
    return std::expected<ComposePullProgress, CoreError>(std::unexpect, std::move(error));
  }

  process::Command command_;
  std::optional<std::string> service_;
  // Empty until the first next(); its presence tells fail and the destructor there is a process
  // group to kill.
  std::optional<process::Child> child_;
  bool finished_ = false;
};

}  // namespace

// A code is absent when the tool was ended by a signal; exit status 1 gives "docker compose pull
// exited with status 1".
CoreError non_zero_exit_error(process::ExitStatus status) {
  if (auto code = status.code()) {
    return CoreError::other("docker compose pull exited with status " + std::to_string(*code));
  }
  return CoreError::other("docker compose pull exited unsuccessfully");
}

std::expected<streaming::ConsumerStream<ComposePullProgress>, CoreError> pull(
    asio::any_io_executor executor, state::DockerClient endpoint, runtime::RuntimeContext runtime,
    ipc::ComposePullParams params, async::CancellationToken token, streaming::StreamConfig config,
    std::optional<std::filesystem::path> docker) {
  // These checks fail the call itself, before any stream or process exists.
  if (auto allowed = compose_cli_allowed(runtime); !allowed) return std::unexpected(allowed.error());
  if (params.service) {
    if (auto checked = check_value("service", *params.service); !checked) return std::unexpected(checked.error());
  }
  if (!docker) {
    auto located = cli_resolver::ResolvedCli::discover("docker");
    if (!located) return std::unexpected(cli_resolver::to_core_error(located.error()));
    docker = located->path();
  }
  // TRY returns the build error from pull unchanged.
  auto command = TRY(build_compose_command(*docker, endpoint, runtime, params.options, daemon_api_version()));
  command.arg("pull");
  if (params.service) command.arg(*params.service);
  apply_working_dir(command, params.options.working_dir);
  // The service moves into the source only after being appended as an argument, so both uses see
  // the value.
  auto source = std::make_unique<PullSource>(std::move(command), std::move(params.service));
  return streaming::run_stream<ComposePullProgress>(std::move(executor), std::move(source), config,
                                                    std::move(token));
}

}  // namespace kestrelyn::compose::progress
