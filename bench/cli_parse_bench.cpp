// The cost of reading a command line: the whole command tree is built on every run of the
// client, so it is paid by every command.

#include <sstream>

#include <benchmark/benchmark.h>

#include "cli/command_line/parse.hpp"

namespace {

void ParseContainerList(benchmark::State& state) {
  const std::vector<std::string> args{"--pretty", "container", "list"};
  for (auto _ : state) {
    std::ostringstream out, err;
    auto parsed = kestrelyn::cli::command_line::parse(args, out, err);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(ParseContainerList)->Unit(benchmark::kMicrosecond);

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
