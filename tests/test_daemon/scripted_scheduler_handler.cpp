/*
 * Builds the handler from a lambda that keeps the marker path. Each call starts a scripted_run
 * coroutine, which logs to the marker file and acts on the task's config_json.
 */
#include "tests/test_daemon/scripted_scheduler_handler.hpp"

#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace kestrelyn::test_daemon {

namespace {

// One write of a whole line in append mode, so lines of concurrent runs never interleave.
void append_line(const std::string& marker, const std::string& line) {
  // The file is opened for every line; when opening fails, the line is lost without any error.
  int fd = ::open(marker.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  auto text = line + "\n";
  auto written = ::write(fd, text.data(), text.size());
  (void)written;
  ::close(fd);
}

// The marker is taken by value so the coroutine frame keeps its own copy while it waits.
scheduler::HandlerRun scripted_run(std::string marker, ipc::SchedulerTaskRecord task, async::CancellationToken token) {
  append_line(marker, "start " + task.id);
  const auto& script = task.config_json;
  // A throw comes after the start line, so the file shows a start with no matching end.
  if (script == "throw") throw std::runtime_error("scripted failure");
  scheduler::HandlerOutcome outcome;
  if (script == "hold") {
    co_await token.cancelled();
    outcome = std::unexpected(scheduler::HandlerError::cancelled());
  } else if (script.starts_with("fail:")) {
    // "fail:disk full" fails with "disk full".
    outcome = std::unexpected(scheduler::HandlerError::failed(script.substr(5)));
  }
  append_line(marker, "end " + task.id + " " + (outcome ? "success" : scheduler::describe(outcome.error())));
  co_return outcome;
}

}  // namespace

scheduler::TaskHandler scripted_scheduler_handler(std::string marker) {
  return scheduler::make_handler([marker = std::move(marker)](ipc::SchedulerTaskRecord task,
                                                              async::CancellationToken token) {
    return scripted_run(marker, std::move(task), std::move(token));
  });
}

}  // namespace kestrelyn::test_daemon
