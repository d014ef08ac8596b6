/*
 * Runs setup as a pull-driven state machine in which each next() call performs one step and
 * returns one progress item. The order is Detecting, Importing, Installing, Lines, Starting, Done.
 * The installer's output is queued in a deque and then drained one line per call, and try_next can
 * hand out a queued line without awaiting. A failing step moves the machine to Done and returns
 * its error, and every call after that returns an empty item, which ends the stream.
 */
#include "core/wsl/setup.hpp"

#include <deque>

#include "core/wsl/detect.hpp"

namespace kestrelyn::wsl {

namespace {

using Item = std::optional<std::expected<ipc::WslSetupProgress, error::CoreError>>;

class SetupSource final : public streaming::StreamSource<ipc::WslSetupProgress> {
 public:
  explicit SetupSource(WslRuntime runtime) : runtime_(std::move(runtime)) {}

  // Each case sets the next step before returning its item, so the following call runs that step.
  // For example, the first call only reports detecting, and the import runs on the second call.
  boost::asio::awaitable<Item> next() override {
    switch (step_) {
      case Step::Detecting:
        step_ = Step::Importing;
        co_return progress(ipc::WslSetupDetecting{});
      case Step::Importing: {
        auto imported = co_await runtime_.ensure_distro_imported();
        if (!imported) co_return fail(std::move(imported).error());
        step_ = Step::Installing;
        co_return progress(ipc::WslSetupImportingDistro{});
      }
      case Step::Installing: {
        auto lines = co_await runtime_.install_missing_packages();
        if (!lines) co_return fail(std::move(lines).error());
        // The installer has already finished when its lines are queued, so none are sent while it
        // runs; each line is classified by package_install_phase as it is queued.
        for (auto& line : *lines) {
          const auto phase = package_install_phase(line);
          lines_.push_back(ipc::WslSetupInstallingPackages{phase, std::move(line)});
        }
        step_ = Step::Lines;
        // When the installer printed nothing, this same call already returns startingDaemon.
        co_return next_line();
      }
      case Step::Lines:
        co_return next_line();
      case Step::Starting: {
        auto started = co_await runtime_.ensure_dockerd_running();
        if (!started) co_return fail(std::move(started).error());
        // The status is read again after the start, not taken from the import step, so it
        // describes the started engine.
        auto status = co_await detect_status(runtime_);
        if (!status) co_return fail(std::move(status).error());
        step_ = Step::Done;
        co_return progress(ipc::WslSetupCompleted{std::move(*status)});
      }
      case Step::Done:
        co_return std::nullopt;
    }
    // Reached only for a value outside the enum; it ends the stream rather than falling off the
    // end of the coroutine.
    co_return std::nullopt;
  }

  // A queued line, the stream's end once Done, or nothing, which tells the caller to await next()
  // instead.
  std::optional<Item> try_next() override {
    if (step_ == Step::Lines && !lines_.empty()) return next_line();
    if (step_ == Step::Done) return Item{};
    return std::nullopt;
  }

 private:
  enum class Step { Detecting, Importing, Installing, Lines, Starting, Done };

  static Item progress(auto value) { return ipc::WslSetupProgress{std::move(value)}; }

  // Moving to Done before returning makes this error the stream's last item.
  Item fail(error::CoreError error) {
    step_ = Step::Done;
    return std::unexpected(std::move(error));
  }

  // The installer's next line, then "startingDaemon" once they are all out.
  Item next_line() {
    if (lines_.empty()) {
      step_ = Step::Starting;
      return progress(ipc::WslSetupStartingDaemon{});
    }
    auto line = std::move(lines_.front());
    lines_.pop_front();
    return progress(std::move(line));
  }

  WslRuntime runtime_;
  Step step_ = Step::Detecting;
  std::deque<ipc::WslSetupInstallingPackages> lines_;
};

// When the prerequisites fail, their error is returned and nothing is imported; otherwise the
// status returned is the one read before any import.
boost::asio::awaitable<Result<ipc::WslEngineStatus>> import_when_missing(WslRuntime runtime) {
  auto status = co_await ensure_prerequisites(runtime);
  if (!status) co_return status;
  auto exists = co_await distro_exists(runtime);
  if (!exists) co_return std::unexpected(std::move(exists).error());
  if (!*exists) {
    auto imported = co_await import_distro(runtime);
    if (!imported) co_return std::unexpected(std::move(imported).error());
  }
  co_return status;
}

}  // namespace

std::unique_ptr<streaming::StreamSource<ipc::WslSetupProgress>> setup_source(WslRuntime runtime) {
  return std::make_unique<SetupSource>(std::move(runtime));
}

streaming::ConsumerStream<ipc::WslSetupProgress> setup_stream(boost::asio::any_io_executor executor, WslRuntime runtime,
                                                             async::CancellationToken token) {
  return streaming::run_stream<ipc::WslSetupProgress>(std::move(executor), setup_source(std::move(runtime)),
                                                      streaming::StreamConfig{}, std::move(token));
}

boost::asio::awaitable<Result<ipc::WslEngineStatus>> WslRuntime::ensure_distro_imported() const {
  // *this is copied into the coroutine, and the copy's shared state keeps the runtime alive across
  // its awaits.
  return import_when_missing(*this);
}

boost::asio::awaitable<Result<std::vector<std::string>>> WslRuntime::install_missing_packages() const {
  return wsl::install_missing_packages(*this);
}

}  // namespace kestrelyn::wsl
