/*
 * Follows the engine's event stream. follow builds a GET /events request from the parameters,
 * wraps it in EventsSource and hands it to run_stream, which pulls records in a task of its own.
 * EventsSource opens the response on its first next() call, then reads one message per line. It
 * skips blank lines, fails on a line that is not a JSON object, and skips messages whose type or
 * scope it does not accept. convert turns each message into a DockerEvent and takes the time from
 * an integer time member, or otherwise from the current time.
 */
#include "core/system/events.hpp"

#include <array>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::system::events {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// An event message is a few hundred bytes; the bound only keeps a broken engine in check.
constexpr std::size_t kMaxMessage = 1024 * 1024;

// The accepted Type values. convert drops any message whose type is outside this list.
constexpr std::array<std::string_view, 11> kTypes = {"builder", "config",  "container", "daemon", "image", "network",
                                                     "node",    "plugin",  "secret",    "service", "volume"};

// The engine's word for an object type or scope as we write it; "empty" for its empty value.
std::optional<std::string> listed(const std::string& value, std::span<const std::string_view> names) {
  // Matching is exact and case-sensitive. "" gives "empty", "container" gives "container", and
  // "Container" gives nullopt, which drops the message.
  if (value.empty()) return std::string("empty");
  for (auto name : names) {
    if (value == name) return value;
  }
  return std::nullopt;
}

std::string timestamp(const ipc::Json& message, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto member = message.find("time");
  if (member != message.end() && member->is_number_integer()) {
    const auto seconds = member->get<std::int64_t>();
    // The clock's own range (about 292 years around 1970) bounds what can be written.
    constexpr std::int64_t kLimit = duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
    // The bound stays one second inside the clock's range at both ends, so converting seconds to
    // system_clock::duration cannot overflow. A time at or beyond it, or a time that is not an
    // integer (a string or a float), falls back to now.
    if (seconds > -kLimit && seconds < kLimit) {
      return time::rfc3339_utc(system_clock::time_point(duration_cast<system_clock::duration>(std::chrono::seconds(seconds))));
    }
  }
  return time::rfc3339_utc(now);
}

class EventsSource final : public streaming::StreamSource<ipc::DockerEvent> {
 public:
  EventsSource(std::shared_ptr<docker::DockerClient> engine, docker::Request request, async::CancellationToken token)
      : engine_(std::move(engine)), request_(std::move(request)), token_(std::move(token)) {}

  asio::awaitable<std::optional<std::expected<ipc::DockerEvent, CoreError>>> next() override {
    if (!stream_) {
      // The request carries a child of the stream's token. Opening it happens once, and a failure
      // ends the source with an error frame.
      auto opened = co_await engine_->stream(request_, token_);
      if (!opened) co_return std::unexpected(docker::to_core_error(opened.error()));
      stream_.emplace(std::move(*opened));
    }
    for (;;) {
      // Each line is capped at kMaxMessage.
      auto line = co_await stream_->next_line(kMaxMessage);
      if (!line) co_return std::unexpected(docker::to_core_error(line.error()));
      // The engine closing the response is exhaustion, which the runner reports as End.
      if (!*line) co_return std::nullopt;
      // Lines made only of spaces, tabs or carriage returns are skipped, not parsed.
      if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
      // Parsing with exceptions off yields a discarded value on bad JSON. The error then quotes
      // the raw line.
      auto message = ipc::Json::parse(**line, nullptr, false);
      if (message.is_discarded() || !message.is_object()) {
        co_return std::unexpected(CoreError::docker("engine event is not a JSON object: " + **line));
      }
      // The current time is read per message, for the case where the message has no usable time.
      auto event = convert(message, std::chrono::system_clock::now());
      // A message that convert rejects is skipped, and the loop reads the next line. Unaccepted
      // types therefore never reach the consumer.
      if (event) co_return std::move(*event);
    }
  }

 private:
  std::shared_ptr<docker::DockerClient> engine_;
  docker::Request request_;
  async::CancellationToken token_;
  // Empty until the first next(), then reused by every later call.
  std::optional<docker::ResponseStream> stream_;
};

// Assumes object is a JSON object; both callers check that first.
std::string text_of(const ipc::Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

docker::Request events_request(const ipc::EventsStreamParams& params) {
  auto request = docker::Request::get({"events"});
  if (params.since) request.with_query("since", *params.since);
  if (params.until) request.with_query("until", *params.until);
  // filters is always sent, as "{}" when no parameters are given. Each name maps to its value
  // list, e.g. {"type":["container"]}.
  ipc::Json filters = ipc::Json::object();
  if (params.filters) {
    for (const auto& [name, values] : *params.filters) filters[name] = values;
  }
  request.with_query("filters", filters.dump());
  return request;
}

std::optional<ipc::DockerEvent> convert(const ipc::Json& message, std::chrono::system_clock::time_point now) {
  ipc::DockerEvent event;
  // An absent or null Type leaves event.type at its default. A non-string or unlisted Type rejects
  // the whole message.
  if (auto type = message.find("Type"); type != message.end() && !type->is_null()) {
    if (!type->is_string()) return std::nullopt;
    auto named = listed(type->get<std::string>(), kTypes);
    if (!named) return std::nullopt;
    event.type = std::move(*named);
  }
  // Treated the same way as Type, but accepts only "local", "swarm" or the empty string.
  if (auto scope = message.find("scope"); scope != message.end() && !scope->is_null()) {
    static constexpr std::array<std::string_view, 2> kScopes = {"local", "swarm"};
    if (!scope->is_string()) return std::nullopt;
    auto named = listed(scope->get<std::string>(), kScopes);
    if (!named) return std::nullopt;
    event.scope = std::move(*named);
  }
  event.timestamp = timestamp(message, now);
  event.action = text_of(message, "Action");
  if (auto actor = message.find("Actor"); actor != message.end() && actor->is_object()) {
    event.actor.id = text_of(*actor, "ID");
    if (auto attributes = actor->find("Attributes"); attributes != actor->end() && attributes->is_object()) {
      for (const auto& [key, value] : attributes->items()) {
        // Attribute values that are not strings are dropped.
        if (value.is_string()) event.actor.attributes[key] = value.get<std::string>();
      }
    }
  }
  return event;
}

streaming::ConsumerStream<ipc::DockerEvent> follow(asio::any_io_executor executor,
                                                   std::shared_ptr<docker::DockerClient> engine,
                                                   ipc::EventsStreamParams params, async::CancellationToken token,
                                                   streaming::StreamConfig config) {
  // The request uses a child of the token, while the runner gets the token itself, so cancelling
  // the stream also closes the engine request.
  auto source = std::make_unique<EventsSource>(std::move(engine), events_request(params), token.child());
  return streaming::run_stream<ipc::DockerEvent>(std::move(executor), std::move(source), config, std::move(token));
}

}  // namespace kestrelyn::system::events
