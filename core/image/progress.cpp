/*
 * Turns the engine's pull, push and build answers into streams of progress records. MessageSource
 * is the shared source behind all three: on its first call it opens the engine stream through the
 * subclass's open, then reads one JSON object per line, skips blank lines, ends the stream with an
 * error on an undecodable line or one carrying "error", and otherwise maps the message to a
 * record. The three sources differ only in their mapper and in open, where the build first packs
 * its context and the pull holds a registration in the pull task registry for the source's life.
 * pull, push and build create a source and hand it with a token to run_stream.
 */
#include "core/image/progress.hpp"

#include <atomic>
#include <optional>
#include <utility>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/image/build_context.hpp"
#include "core/image/engine_requests.hpp"

namespace kestrelyn::image::progress {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Absent and null members give nothing, strings come as they are, and other JSON values as their
// one-line text: {"progress": 42} gives "42".
std::optional<std::string> text_member(const ipc::Json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || found->is_null()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  return found->dump(-1, ' ', false, ipc::Json::error_handler_t::replace);
}

// Only integers count: 3.5 or "10" give nothing.
std::optional<std::int64_t> number_member(const ipc::Json& message, const char* key) {
  auto found = message.find(key);
  if (found == message.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// What a stream source does with each engine message: a record to send, or the message's
// error text, which ends the stream.
template <class Record>
using Mapper = Record (*)(const ipc::Json&);

// Reads an engine's JSON message stream (one object per line) for the runner.
template <class Record>
class MessageSource : public streaming::StreamSource<Record> {
 public:
  using Item = std::optional<std::expected<Record, CoreError>>;

  // The mapper is a plain function pointer; the token is kept for open to pass to the engine
  // request.
  MessageSource(Engine engine, Mapper<Record> map, async::CancellationToken token)
      : engine_(std::move(engine)), token_(std::move(token)), map_(map) {}

  // The engine is contacted lazily, on the first call rather than at construction.
  asio::awaitable<Item> next() override {
    if (ended_) co_return std::nullopt;
    if (!stream_) {
      auto opened = co_await open();
      if (!opened) co_return fail(std::move(opened).error());
      stream_.emplace(std::move(*opened));
    }
    for (;;) {
      auto line = co_await stream_->next_line();
      if (!line) co_return fail(docker::to_core_error(line.error()));
      // The answer ending normally ends the stream; later calls return nothing.
      if (!*line) {
        ended_ = true;
        co_return std::nullopt;
      }
      if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
      auto message = ipc::Json::parse(**line, nullptr, false);
      // A line must hold a JSON object: "[1]" or a cut-off object fail as a decode error quoting
      // the line.
      if (message.is_discarded() || !message.is_object()) {
        co_return fail(docker::to_core_error(docker::DockerError{
            docker::DockerErrorKind::Decode, "an undecodable progress message: " + **line}));
      }
      // An "error" member ends the stream with its text before the message is mapped.
      if (auto error = text_member(message, "error")) co_return fail(CoreError::other(*error));
      co_return map_(message);
    }
  }

 protected:
  // Sends the engine request; the answer's head has been read when it returns.
  virtual asio::awaitable<std::expected<docker::ResponseStream, CoreError>> open() = 0;

  Engine engine_;
  async::CancellationToken token_;

 private:
  // Marks the stream ended and drops the response stream, so no later call reads or reopens it.
  Item fail(CoreError error) {
    ended_ = true;
    stream_.reset();
    return std::unexpected(std::move(error));
  }

  // Chosen by the subclass: each of the three passes its own map function.
  Mapper<Record> map_;
  std::optional<docker::ResponseStream> stream_;
  bool ended_{false};
};

class PullSource final : public MessageSource<ipc::PullImageProgress> {
 public:
  PullSource(Engine engine, docker::Request request, std::shared_ptr<PullTaskRegistry> registry,
             PullRegistration registration, async::CancellationToken token)
      : MessageSource(std::move(engine), &map_pull_progress, std::move(token)),
        request_(std::move(request)),
        registry_(std::move(registry)),
        registration_(std::move(registration)) {}

  // The runner destroys its source once the last frame is queued or the stream is cancelled:
  // the registration is taken out then, and only when it is still this pull's.
  ~PullSource() override { registry_->remove(registration_); }

 private:
  // Called at most once per source, from the first next.
  asio::awaitable<std::expected<docker::ResponseStream, CoreError>> open() override {
    auto opened = co_await engine_->stream(request_, token_);
    if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
    co_return std::move(*opened);
  }

  docker::Request request_;
  std::shared_ptr<PullTaskRegistry> registry_;
  PullRegistration registration_;
};

class PushSource final : public MessageSource<ipc::PushImageProgress> {
 public:
  PushSource(Engine engine, docker::Request request, async::CancellationToken token)
      : MessageSource(std::move(engine), &map_push_progress, std::move(token)),
        request_(std::move(request)) {}

 private:
  asio::awaitable<std::expected<docker::ResponseStream, CoreError>> open() override {
    auto opened = co_await engine_->stream(request_, token_);
    if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
    co_return std::move(*opened);
  }

  docker::Request request_;
};

class BuildSource final : public MessageSource<ipc::BuildImageProgress> {
 public:
  BuildSource(Engine engine, ipc::BuildImageParams params, async::CancellationToken token)
      : MessageSource(std::move(engine), &map_build_progress, std::move(token)),
        params_(std::move(params)),
        cancelled_(std::make_shared<std::atomic<bool>>(false)),
        stop_packing_(token_.on_cancel([flag = cancelled_] { flag->store(true); })) {}

 private:
  asio::awaitable<std::expected<docker::ResponseStream, CoreError>> open() override {
    // Packing runs inside open, so it happens on the first read of the stream, and a packing
    // failure ends the stream like an engine failure.
    auto archive = co_await pack_build_context(params_, cancelled_);
    if (!archive) co_return std::unexpected(std::move(archive).error());
    // The packed archive is moved into the request body.
    auto request = build_request(params_, std::move(*archive));
    auto opened = co_await engine_->stream(std::move(request), token_);
    if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
    co_return std::move(*opened);
  }

  ipc::BuildImageParams params_;
  // Shared with the packing so it can notice a cancellation while no engine request exists yet.
  std::shared_ptr<std::atomic<bool>> cancelled_;
  // Declared after cancelled_ so the flag exists when its callback is registered; members are
  // built in declaration order.
  async::CancellationRegistration stop_packing_;
};

}  // namespace

ipc::PullImageProgress map_pull_progress(const ipc::Json& message) {
  ipc::PullImageProgress progress;
  progress.status = text_member(message, "status");
  progress.progress = text_member(message, "progress");
  // The detail is read only when it is an object; {"current": 512, "total": 2048} gives both
  // numbers, a missing "total" leaves that one empty.
  auto detail = message.find("progressDetail");
  if (detail != message.end() && detail->is_object()) {
    progress.progress_detail =
        ipc::PullProgressDetail{number_member(*detail, "current"), number_member(*detail, "total")};
  }
  progress.id = text_member(message, "id");
  progress.error = text_member(message, "error");
  return progress;
}

ipc::PushImageProgress map_push_progress(const ipc::Json& message) {
  // The brace order follows the record's members: status, progress, error.
  return {text_member(message, "status"), text_member(message, "progress"),
          text_member(message, "error")};
}

ipc::BuildImageProgress map_build_progress(const ipc::Json& message) {
  // The brace order follows the record's members: stream, status, progress, error.
  return {text_member(message, "stream"), text_member(message, "status"),
          text_member(message, "progress"), text_member(message, "error")};
}

streaming::ConsumerStream<ipc::PullImageProgress> pull(asio::any_io_executor executor,
                                                       Engine engine, ipc::PullImageParams params,
                                                       std::shared_ptr<PullTaskRegistry> registry,
                                                       async::CancellationToken token,
                                                       streaming::StreamConfig config) {
  // The pull gets its own child token, registered under the task id before the stream starts; the
  // runner gets that token and the source a child of it.
  auto pull_token = token.child();
  // The registration is handed to the source, whose destructor removes it again.
  auto registration = registry->insert(params.task_id, pull_token);
  auto source = std::make_unique<PullSource>(std::move(engine), pull_request(params),
                                             std::move(registry), std::move(registration),
                                             pull_token.child());
  return streaming::run_stream<ipc::PullImageProgress>(std::move(executor), std::move(source),
                                                       config, std::move(pull_token));
}

streaming::ConsumerStream<ipc::PushImageProgress> push(asio::any_io_executor executor,
                                                       Engine engine, ipc::PushImageParams params,
                                                       async::CancellationToken token,
                                                       streaming::StreamConfig config) {
  // The source works on a child of the caller's token while the runner gets the token itself.
  auto source = std::make_unique<PushSource>(std::move(engine), push_request(params), token.child());
  return streaming::run_stream<ipc::PushImageProgress>(std::move(executor), std::move(source),
                                                       config, std::move(token));
}

streaming::ConsumerStream<ipc::BuildImageProgress> build(asio::any_io_executor executor,
                                                         Engine engine,
                                                         ipc::BuildImageParams params,
                                                         async::CancellationToken token,
                                                         streaming::StreamConfig config) {
  // The parameters move into the source, whose open later packs the context from them.
  auto source = std::make_unique<BuildSource>(std::move(engine), std::move(params), token.child());
  return streaming::run_stream<ipc::BuildImageProgress>(std::move(executor), std::move(source),
                                                        config, std::move(token));
}

}  // namespace kestrelyn::image::progress
