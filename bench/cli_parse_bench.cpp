// The cost of reading a command line, paid by every run of the client. A run declares only the
// commands its arguments reach; the whole tree is measured beside it as the cost it avoids.

#include <sstream>

#include <benchmark/benchmark.h>

#include "cli/command_line/parse.hpp"

namespace {

using kestrelyn::cli::command_line::TreeScope;

void ParseVersion(benchmark::State& state) {
  const std::vector<std::string> args{"--version"};
  for (auto _ : state) {
    std::ostringstream out, err;
    auto parsed = kestrelyn::cli::command_line::parse(args, out, err);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(ParseVersion)->Unit(benchmark::kMicrosecond);

void ParseContainerList(benchmark::State& state, TreeScope scope) {
  const std::vector<std::string> args{"--pretty", "container", "list"};
  for (auto _ : state) {
    std::ostringstream out, err;
    auto parsed = kestrelyn::cli::command_line::parse(args, out, err, scope);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK_CAPTURE(ParseContainerList, reached, TreeScope::Reached)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ParseContainerList, whole_tree, TreeScope::Whole)->Unit(benchmark::kMicrosecond);

void ParseK8sPodLogs(benchmark::State& state) {
  const std::vector<std::string> args{"k8s", "pod", "logs", "web", "--tail-lines", "10", "--previous"};
  for (auto _ : state) {
    std::ostringstream out, err;
    auto parsed = kestrelyn::cli::command_line::parse(args, out, err);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(ParseK8sPodLogs)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
