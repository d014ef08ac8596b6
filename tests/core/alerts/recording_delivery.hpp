#pragma once
// The alert paths' delivery seam, answering by channel name, so the tests can see what the
// paths send and which channels they record as delivered: ids beginning "missing" cannot be
// prepared, "skip" and "fail" report those outcomes, "broken" errs, any other is delivered.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/alerts/delivery.hpp"

namespace kestrelyn::test {

class RecordingDelivery final : public alerts::AlertDelivery {
 public:
  struct Sent {
    std::vector<std::string> lines;  // "channel | title | body"
    std::mutex mutex;
  };

  std::expected<std::shared_ptr<const alerts::PreparedDelivery>, std::string> prepare(
      SQLite::Database&, const std::string& channel_id) const override {
    if (channel_id.starts_with("missing")) return std::unexpected("Notification channel " + channel_id + " was not found");
    return std::make_shared<const Channel>(channel_id, sent_);
  }

  std::vector<std::string> sent() const {
    std::lock_guard lock(sent_->mutex);
    return sent_->lines;
  }

 private:
  class Channel final : public alerts::PreparedDelivery {
   public:
    Channel(std::string id, std::shared_ptr<Sent> sent) : id_(std::move(id)), sent_(std::move(sent)) {}

    boost::asio::awaitable<std::expected<alerts::DeliveryOutcome, std::string>> deliver(
        std::string title, std::string body, async::CancellationToken) const override {
      {
        std::lock_guard lock(sent_->mutex);
        sent_->lines.push_back(id_ + " | " + title + " | " + body);
      }
      if (id_.starts_with("skip")) co_return alerts::DeliveryOutcome{alerts::DeliveryOutcomeKind::Skipped, "not running"};
      if (id_.starts_with("fail")) co_return alerts::DeliveryOutcome{alerts::DeliveryOutcomeKind::Failed, "refused"};
      if (id_.starts_with("broken")) co_return std::unexpected("connection reset");
      co_return alerts::DeliveryOutcome{};
    }

   private:
    std::string id_;
    std::shared_ptr<Sent> sent_;
  };

  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
};

}  // namespace kestrelyn::test
