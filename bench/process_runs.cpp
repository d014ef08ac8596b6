// Runs one command, or two in turn (A B A B ...), as whole processes and prints, for each, the
// median wall time of a run and the largest resident set any run reached, from the kernel's
// own accounting of the finished child (wait4). A process started by posix_spawn shares this
// small program's memory until it executes the command, so the floor of the figure is this
// program's own resident set, printed first by running nothing but it.
//
// Usage: process_runs RUNS -- COMMAND... [--vs COMMAND...]
// Prints: "floor KIB", then per command "NAME median_ms MS peak_kib KIB", then with --vs the
// median of the per-pair ratios A/B as "ratio R".

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Run {
  double wall_ms = 0;
  long peak_kib = 0;
};

double now_ms() {
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6;
}

Run run(const std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const double start = now_ms();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run result{now_ms() - start, usage.ru_maxrss};
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* name, const std::vector<Run>& runs) {
  std::vector<double> walls;
  long peak = 0;
  for (const auto& r : runs) {
    walls.push_back(r.wall_ms);
    peak = std::max(peak, r.peak_kib);
  }
  std::printf("%s median_ms %.3f peak_kib %ld\n", name, median(walls), peak);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: process_runs RUNS -- COMMAND... [--vs COMMAND...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<char*> a, b;
  auto* into = &a;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vs") == 0) {
      into = &b;
      continue;
    }
    into->push_back(argv[i]);
  }
  if (runs < 1 || a.empty()) return 2;
  a.push_back(nullptr);
  if (!b.empty()) b.push_back(nullptr);

  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("floor %ld\n", self.ru_maxrss);

  // One run of each first, not counted: it warms the page cache and the daemon.
  run(a);
  if (!b.empty()) run(b);
  std::vector<Run> first, second;
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    first.push_back(run(a));
    if (b.empty()) continue;
    second.push_back(run(b));
    ratios.push_back(first.back().wall_ms / second.back().wall_ms);
  }
  report("A", first);
  if (b.empty()) return 0;
  report("B", second);
  std::printf("ratio %.4f\n", median(ratios));
  return 0;
}
