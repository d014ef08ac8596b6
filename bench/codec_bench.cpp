// The record codec against nlohmann::json's own dump() and parse() of the same content: one
// log-line data frame written, one wrapped parameters body read. Prints codec/library ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/confirm_body.hpp"
#include "ipc-types/protocol/stream_frame.hpp"

namespace kestrelyn::ipc {
namespace {

// The shapes of a follow_logs payload and a fetch_logs body.
struct BenchLogLine {
  std::string stream;
  std::optional<std::string> timestamp;
  std::string line;
};

struct BenchFetchLogsParams {
  std::string container_id;
  std::optional<std::string> tail;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<bool> timestamps;
  std::optional<bool> stdout_wanted;
  std::optional<bool> stderr_wanted;
};

}  // namespace

// The specialisations sit in kestrelyn::ipc, outside the anonymous namespace, because a
// specialisation must be declared in the namespace of the codec's RecordDecl template. The field
// list pairs each JSON key with its member.
template <> struct RecordDecl<BenchLogLine> {
  static constexpr std::string_view name = "LogLine";
  static constexpr auto fields() {
    return std::make_tuple(required("stream", &BenchLogLine::stream), optional_null("timestamp", &BenchLogLine::timestamp),
                           required("line", &BenchLogLine::line));
  }
};

template <> struct RecordDecl<BenchFetchLogsParams> {
  static constexpr std::string_view name = "FetchLogsParams";
  static constexpr auto fields() {
    // The keys ("containerId", "stdout", "stderr") differ from the member names, and params_body
    // uses these keys.
    return std::make_tuple(required("containerId", &BenchFetchLogsParams::container_id),
                           optional_null("tail", &BenchFetchLogsParams::tail),
                           optional_null("since", &BenchFetchLogsParams::since),
                           optional_null("until", &BenchFetchLogsParams::until),
                           optional_null("timestamps", &BenchFetchLogsParams::timestamps),
                           optional_null("stdout", &BenchFetchLogsParams::stdout_wanted),
                           optional_null("stderr", &BenchFetchLogsParams::stderr_wanted));
  }
};

namespace {

// The timestamp is set, so the optional field is written with a value.
const BenchLogLine log_line{
    "stdout", "2024-05-01T10:00:00.123456789Z",
    "172.17.0.1 - - [01/May/2024:10:00:00 +0000] \"GET /api/v1/items?page=2 HTTP/1.1\" 200 5123 \"-\" \"curl/7.88.1\""};

// The params are wrapped with "confirm" in the shape ConfirmBody reads. "until":null exercises an
// explicit null.
const std::string params_body =
    R"({"params":{"containerId":"3f2a9c1b7d4e8a6f","tail":"100","since":"2024-05-01T09:00:00Z","until":null,)"
    R"("timestamps":true,"stdout":true,"stderr":false},"confirm":false})";

void write_frame_codec(benchmark::State& state) {
  std::uint64_t seq = 0;
  for (auto _ : state) {
    std::string out;
    // A fresh string and a new seq on each pass, so allocation and number formatting are timed on
    // both sides.
    write_data_frame(out, seq++, log_line);
    benchmark::DoNotOptimize(out);
  }
}

void write_frame_library(benchmark::State& state) {
  // The tree, including the to_tree conversion of the payload, is built once outside the loop.
  // Only seq is replaced per pass, so this side times dump() plus the line end.
  Json frame = {{"seq", 0}, {"type", "data"}, {"payload", to_tree(log_line)}};
  std::uint64_t seq = 0;
  for (auto _ : state) {
    frame["seq"] = seq++;
    std::string out = frame.dump();
    out.push_back('\n');
    benchmark::DoNotOptimize(out);
  }
}

void read_body_codec_text(benchmark::State& state) {
  for (auto _ : state) {
    auto body = from_text<ConfirmBody<BenchFetchLogsParams>>(params_body);
    benchmark::DoNotOptimize(body);
  }
}

void read_body_library(benchmark::State& state) {
  for (auto _ : state) {
    // Builds only the tree, with no record read. It is the baseline for both read ratios.
    auto tree = Json::parse(params_body);
    benchmark::DoNotOptimize(tree);
  }
}

// The daemon's own path: the library parses, the codec reads the record from the tree.
void read_body_library_then_tree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = Json::parse(params_body);
    auto body = from_tree<ConfirmBody<BenchFetchLogsParams>>(tree);
    benchmark::DoNotOptimize(body);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Only iteration runs are kept, not aggregates. They are keyed by name, so with repetitions
      // the last run of a name wins.
      if (run.run_type == Run::RT_Iteration) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio(const char* what, const std::string& ours, const std::string& theirs) const {
    const auto a = times_.find(ours);
    const auto b = times_.find(theirs);
    // No ratio is printed when either benchmark was filtered out or the baseline time is not
    // positive.
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    // For example, 1.1 µs against 1.0 µs prints 1.10.
    std::printf("ratio %-40s %.2f (goal: at most 1.20)\n", what, a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace kestrelyn::ipc

int main(int argc, char** argv) {
  using namespace kestrelyn::ipc;
  // These names are the keys print_ratio looks up, so a rename here must be made there too.
  benchmark::RegisterBenchmark("write_frame/codec", write_frame_codec);
  benchmark::RegisterBenchmark("write_frame/nlohmann_dump", write_frame_library);
  benchmark::RegisterBenchmark("read_body/codec_from_text", read_body_codec_text);
  benchmark::RegisterBenchmark("read_body/nlohmann_parse", read_body_library);
  benchmark::RegisterBenchmark("read_body/nlohmann_parse+from_tree", read_body_library_then_tree);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter records times while printing the usual console output. The ratios can only be
  // printed after all runs have finished.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("write log-line frame (codec / dump)", "write_frame/codec", "write_frame/nlohmann_dump");
  reporter.print_ratio("read params body (from_text / parse)", "read_body/codec_from_text", "read_body/nlohmann_parse");
  reporter.print_ratio("read params body (parse+from_tree / parse)", "read_body/nlohmann_parse+from_tree",
                       "read_body/nlohmann_parse");
  benchmark::Shutdown();
  return 0;
}
