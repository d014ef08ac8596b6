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

  // A frame already waiting, as the line numbered `seq`; nullopt when none is waiting now.
  std::optional<FrameLine> try_next(std::uint64_t seq) { return source_->try_next(seq); }

 private:
  struct Source {
    virtual ~Source() = default;
    virtual boost::asio::awaitable<std::optional<FrameLine>> next(std::uint64_t seq) = 0;
    virtual std::optional<FrameLine> try_next(std::uint64_t seq) = 0;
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

    std::optional<FrameLine> try_next(std::uint64_t seq) override {
      auto frame = consumer.try_next();
      if (!frame) return std::nullopt;
      const auto kind = static_cast<FrameKind>(frame->value.index());
      return FrameLine{kind, encode_envelope_line(seq, std::move(*frame))};
    }

    ConsumerStream<T> consumer;
  };

  std::unique_ptr<Source> source_;
};

}  // namespace kestrelyn::streaming
