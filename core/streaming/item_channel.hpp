#pragma once
// A bounded channel from a worker to the stream runner: the worker's sender offers records
// without waiting or sends them waiting for room; the runner reads the receiving end as its
// source. The source ends once every copy of the sender is gone; sends fail once the source is
// gone. Offers may come from any thread.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/streaming/bounded_queue.hpp"
#include "core/streaming/runner.hpp"

namespace kestrelyn::streaming {

template <class T>
using ChannelItem = std::expected<T, error::CoreError>;

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<BoundedQueue<ChannelItem<T>>> queue)
      : slot_(std::make_shared<Slot>(std::move(queue))) {}

  // Queues without waiting; false when the channel is full or nobody reads it any more.
  bool offer(T record) const { return slot_->queue->try_push(ChannelItem<T>(std::move(record))); }
  // Waits for room; false once nobody reads the channel.
  boost::asio::awaitable<bool> send(T record) const {
    // Built before the await: our compiler mishandles temporaries in an awaited call's arguments.
    ChannelItem<T> item(std::move(record));
    auto sent = co_await slot_->queue->push_waiting(std::move(item));
    co_return sent;
  }
  // The failure that ends the stream, waiting for room; false once nobody reads the channel.
  boost::asio::awaitable<bool> send_error(error::CoreError failure) const {
    ChannelItem<T> item(std::unexpected(std::move(failure)));
    auto sent = co_await slot_->queue->push_waiting(std::move(item));
    co_return sent;
  }

 private:
  struct Slot {
    explicit Slot(std::shared_ptr<BoundedQueue<ChannelItem<T>>> q) : queue(std::move(q)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { queue->release_sender(); }
    std::shared_ptr<BoundedQueue<ChannelItem<T>>> queue;
  };
  std::shared_ptr<Slot> slot_;
};

template <class T>
class ChannelSource final : public StreamSource<T> {
 public:
  explicit ChannelSource(std::shared_ptr<BoundedQueue<ChannelItem<T>>> queue) : queue_(std::move(queue)) {}
  ~ChannelSource() override { queue_->close_receiver(); }
  boost::asio::awaitable<std::optional<ChannelItem<T>>> next() override {
    auto item = co_await queue_->pop();
    co_return item;
  }

 private:
  std::shared_ptr<BoundedQueue<ChannelItem<T>>> queue_;
};

template <class T>
std::pair<ChannelSender<T>, std::unique_ptr<StreamSource<T>>> make_item_channel(boost::asio::any_io_executor executor,
                                                                                std::size_t capacity) {
  auto queue = std::make_shared<BoundedQueue<ChannelItem<T>>>(std::move(executor), capacity, 1);
  return {ChannelSender<T>(queue), std::make_unique<ChannelSource<T>>(queue)};
}

// A source whose records pass through `map` one for one; failures and the end pass unchanged.
template <class From, class To, class Map>
class MappedSource final : public StreamSource<To> {
 public:
  MappedSource(std::unique_ptr<StreamSource<From>> inner, Map map) : inner_(std::move(inner)), map_(std::move(map)) {}
  boost::asio::awaitable<std::optional<ChannelItem<To>>> next() override {
    auto item = co_await inner_->next();
    if (!item) co_return std::nullopt;
    if (!*item) co_return ChannelItem<To>(std::unexpected(std::move(*item).error()));
    co_return ChannelItem<To>(map_(std::move(**item)));
  }

 private:
  std::unique_ptr<StreamSource<From>> inner_;
  Map map_;
};

template <class To, class From, class Map>
std::unique_ptr<StreamSource<To>> map_source(std::unique_ptr<StreamSource<From>> inner, Map map) {
  return std::make_unique<MappedSource<From, To, Map>>(std::move(inner), std::move(map));
}

}  // namespace kestrelyn::streaming
