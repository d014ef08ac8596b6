#pragma once
// A running stream as the HTTP response sees it: whatever the payload record, a sequence of
// ready-to-send envelope lines.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/streaming/envelope.hpp"
#include "core/streaming/runner.hpp"

namespace kestrelyn::streaming {

enum class FrameKind { Data, Heartbeat, Dropped, End, Error };

struct FrameLine {
  FrameKind kind = FrameKind::Data;
  std::string text;  // one compact envelope and its line feed
};

class FrameStream {
 public:
  template <class T>
  explicit FrameStream(ConsumerStream<T> consumer)
      : source_(std::make_unique<Typed<T>>(std::move(consumer))) {}

  FrameStream(FrameStream&&) noexcept = default;
  FrameStream& operator=(FrameStream&&) noexcept = default;

  // The next frame as the line numbered `seq`, or nullopt once the sequence has ended.
  boost::asio::awaitable<std::optional<FrameLine>> next(std::uint64_t seq) {
    return source_->next(seq);
  }

  // A frame already waiting, appended to `out` as the line numbered `seq`; its kind, or nullopt
  // (and `out` unchanged) when none is waiting now.
  std::optional<FrameKind> append_next(std::uint64_t seq, std::string& out) { return source_->append_next(seq, out); }

 private:
  struct Source {
    virtual ~Source() = default;
    virtual boost::asio::awaitable<std::optional<FrameLine>> next(std::uint64_t seq) = 0;
    virtual std::optional<FrameKind> append_next(std::uint64_t seq, std::string& out) = 0;
  };

  template <class T>
  struct Typed final : Source {
    explicit Typed(ConsumerStream<T> consumer) : consumer(std::move(consumer)) {}

    boost::asio::awaitable<std::optional<FrameLine>> next(std::uint64_t seq) override {
      auto frame = co_await consumer.next();
      if (!frame) co_return std::nullopt;
      const auto kind = static_cast<FrameKind>(frame->value.index());
      std::string text = encode_envelope_line(seq, std::move(*frame));
      co_return FrameLine{kind, std::move(text)};
    }

    std::optional<FrameKind> append_next(std::uint64_t seq, std::string& out) override {
      auto frame = consumer.try_next();
      if (!frame) return std::nullopt;
      const auto kind = static_cast<FrameKind>(frame->value.index());
      append_envelope_line(out, seq, std::move(*frame));
      return kind;
    }

    ConsumerStream<T> consumer;
  };

  std::unique_ptr<Source> source_;
};

}  // namespace kestrelyn::streaming
