/*
 * Builds the engine's logs request and turns each chunk of its multiplexed output into a LogLine.
 * Decoding names the stream and replaces invalid UTF-8 lossily. It strips trailing line feeds and
 * splits off a leading RFC 3339 timestamp when one is present. `fetch` reads a non-following
 * request to its end and collects every line. `follow` hands a FollowSource to `run_stream`, and
 * the source opens the engine request only on its first `next()` call. Both entry points default
 * tail to "all", since to 0 and stdout, stderr and timestamps to on.
 */
#include "core/container/logs.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "base/text/utf8.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::container::logs {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// The engine query takes the literal words true and false.
std::string flag(bool value) { return value ? "true" : "false"; }

// Sends every parameter on each call, since and until as decimal Unix seconds. For example, the
// follow defaults give follow=true, stdout=true, stderr=true, since=0, until=0, timestamps=true
// and tail=all.
docker::Request logs_request(const std::string& container, const LogsQuery& query) {
  auto request = docker::Request::get({"containers", container, "logs"});
  request.with_query("follow", flag(query.follow));
  request.with_query("stdout", flag(query.include_stdout));
  request.with_query("stderr", flag(query.include_stderr));
  request.with_query("since", std::to_string(query.since));
  request.with_query("until", std::to_string(query.until));
  request.with_query("timestamps", flag(query.timestamps));
  request.with_query("tail", query.tail);
  return request;
}

// Removes only '\n', so "a\r\n" keeps its '\r' as "a\r". For "a\n\n" the last non-feed is index 0,
// giving "a". For "\n\n" find_last_not_of returns npos and erase(0) leaves "".
std::string without_trailing_line_feeds(std::string text) {
  auto end = text.find_last_not_of('\n');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Reads the log stream of a followed container for the stream runner.
class FollowSource final : public streaming::StreamSource<ipc::LogLine> {
 public:
  FollowSource(Engine engine, std::string container, LogsQuery query,
               async::CancellationToken token)
      : engine_(std::move(engine)),
        container_(std::move(container)),
        query_(std::move(query)),
        token_(std::move(token)) {}

  // Opens the engine request on the first call and keeps it in `stream_` after that. Chunks that
  // decode to nothing, standard input, are skipped by looping. The end of the engine stream ends
  // the source. An engine or read error is yielded as one CoreError item.
  asio::awaitable<std::optional<std::expected<ipc::LogLine, CoreError>>> next() override {
    if (!stream_) {
      auto opened = co_await engine_->stream(logs_request(container_, query_), token_);
      if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
      stream_.emplace(std::move(*opened));
    }
    for (;;) {
      auto chunk = co_await stream_->next_log_chunk();
      if (!chunk) co_return std::unexpected(docker::to_core_error(chunk.error()));
      if (!*chunk) co_return std::nullopt;
      auto line = decode(std::move(**chunk), query_.timestamps);
      if (line) co_return std::move(*line);
    }
  }

  // Reads only chunks already buffered, without waiting. An empty outer optional means nothing is
  // ready: before the request is opened, or when no whole chunk is buffered. This function never
  // reports the end of the stream; only `next()` can.
  std::optional<std::optional<std::expected<ipc::LogLine, CoreError>>> try_next() override {
    if (!stream_) return std::nullopt;
    for (;;) {
      auto chunk = stream_->buffered_log_chunk();
      if (!chunk) return std::optional<std::expected<ipc::LogLine, CoreError>>{std::unexpected(docker::to_core_error(chunk.error()))};
      if (!*chunk) return std::nullopt;
      auto line = decode(std::move(**chunk), query_.timestamps);
      if (line) return std::optional<std::expected<ipc::LogLine, CoreError>>{std::move(*line)};
    }
  }

 private:
  Engine engine_;
  std::string container_;
  LogsQuery query_;
  async::CancellationToken token_;
  // Empty until the first `next()` call opens the request.
  std::optional<docker::ResponseStream> stream_;
};

}  // namespace

// Returns the whole `unix_seconds` of the parsed instant. Absent text gives 0, which the query
// treats as no lower bound.
std::expected<std::int64_t, CoreError> parse_since(const std::optional<std::string>& text) {
  if (!text) return 0;
  auto instant = time::parse_rfc3339(*text);
  if (!instant) return std::unexpected(CoreError::invalid_param("since: " + instant.error()));
  return instant->unix_seconds;
}

// Validates since and until before any request is made, each with its own "since: " or "until: "
// prefix on failure. An absent until stays 0. `follow` is false, so the request is not a following
// one.
std::expected<LogsQuery, CoreError> options_from_fetch(const ipc::FetchLogsParams& params) {
  LogsQuery query;
  query.tail = params.tail.value_or("all");
  auto since = parse_since(params.since);
  if (!since) return std::unexpected(since.error());
  query.since = *since;
  if (params.until) {
    auto until = time::parse_rfc3339(*params.until);
    if (!until) return std::unexpected(CoreError::invalid_param("until: " + until.error()));
    query.until = until->unix_seconds;
  }
  query.follow = false;
  query.include_stdout = params.include_stdout.value_or(true);
  query.include_stderr = params.include_stderr.value_or(true);
  query.timestamps = params.timestamps.value_or(true);
  return query;
}

// Console output is reported as "stdout".
std::optional<ipc::LogLine> decode(docker::LogChunk chunk, bool timestamps) {
  ipc::LogLine line;
  switch (chunk.kind) {
    case docker::StreamKind::Stdin: return std::nullopt;
    case docker::StreamKind::Stderr: line.stream = "stderr"; break;
    case docker::StreamKind::Stdout:
    case docker::StreamKind::Console: line.stream = "stdout"; break;
  }
  // Valid text, the usual case, is kept as it came rather than copied.
  std::string text = base::text::is_valid_utf8(chunk.data) ? std::move(chunk.data) : base::text::utf8_lossy(chunk.data);
  text = without_trailing_line_feeds(std::move(text));
  // Tests only the text before the first space. "<stamp> hello" yields timestamp "<stamp>" and
  // line "hello" when the stamp parses as RFC 3339. "hello world" fails that parse, so the whole
  // text becomes the line and no timestamp is set.
  if (timestamps) {
    auto space = text.find(' ');
    if (space != std::string::npos) {
      std::string_view stamp(text.data(), space);
      if (time::parse_rfc3339(stamp)) {
        line.timestamp = std::string(stamp);
        text.erase(0, space + 1);
        line.line = std::move(text);
        return line;
      }
    }
  }
  line.line = std::move(text);
  return line;
}

// A bad since or until fails before the engine is contacted. A chunk error part-way through
// discards every line collected so far.
asio::awaitable<std::expected<std::vector<ipc::LogLine>, CoreError>> fetch(
    Engine engine, ipc::FetchLogsParams params, async::CancellationToken token) {
  auto query = options_from_fetch(params);
  if (!query) co_return std::unexpected(query.error());
  auto opened = co_await engine->stream(logs_request(params.container_id, *query), token);
  if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
  std::vector<ipc::LogLine> lines;
  for (;;) {
    auto chunk = co_await opened->next_log_chunk();
    if (!chunk) co_return std::unexpected(docker::to_core_error(chunk.error()));
    if (!*chunk) break;
    auto line = decode(std::move(**chunk), query->timestamps);
    if (line) lines.push_back(std::move(*line));
  }
  co_return lines;
}

// Sets until to 0 and follow to true, so the request has no end bound. The source holds
// `token.child()` while the runner gets `token` itself, so the source's engine request works under
// a child of the stream's token.
std::expected<streaming::ConsumerStream<ipc::LogLine>, CoreError> follow(
    asio::any_io_executor executor, Engine engine, ipc::FollowLogsParams params,
    async::CancellationToken token, streaming::StreamConfig config) {
  auto since = parse_since(params.since);
  if (!since) return std::unexpected(since.error());
  LogsQuery query;
  query.follow = true;
  query.tail = params.tail.value_or("all");
  query.since = *since;
  query.until = 0;
  query.include_stdout = params.include_stdout.value_or(true);
  query.include_stderr = params.include_stderr.value_or(true);
  query.timestamps = params.timestamps.value_or(true);
  auto source = std::make_unique<FollowSource>(std::move(engine), std::move(params.container_id),
                                               std::move(query), token.child());
  return streaming::run_stream<ipc::LogLine>(std::move(executor), std::move(source), config,
                                             std::move(token));
}

}  // namespace kestrelyn::container::logs
