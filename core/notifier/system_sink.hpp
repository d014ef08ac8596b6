#pragma once
// The built-in channel shows notifications on the desktop by relaying them to the desktop
// application, which runs beside the daemon with a small HTTP interface on 127.0.0.1. The
// application is found anew for every notification through its discovery file "ipc.json" in the
// daemon's data directory: protocol 1, its port and bearer token; it must answer a ping before
// the notification is posted.
//
// The relay never fails with an error: a missing or silent application is an outcome, and the
// caller decides what it means.

#include <chrono>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/notifier/http_transfer.hpp"

namespace kestrelyn::notifier {

enum class SystemOutcomeKind { Delivered, Unavailable, Rejected };

struct SystemNotificationOutcome {
  SystemOutcomeKind kind{SystemOutcomeKind::Delivered};
  std::string message;  // why it was Unavailable or Rejected

  static SystemNotificationOutcome delivered() { return {}; }
  static SystemNotificationOutcome unavailable(std::string message) {
    return {SystemOutcomeKind::Unavailable, std::move(message)};
  }
  static SystemNotificationOutcome rejected(std::string message) {
    return {SystemOutcomeKind::Rejected, std::move(message)};
  }

  friend bool operator==(const SystemNotificationOutcome&, const SystemNotificationOutcome&) = default;
};

class SystemNotificationSink {
 public:
  virtual ~SystemNotificationSink() = default;
  virtual boost::asio::awaitable<SystemNotificationOutcome> send(std::string title, std::string body,
                                                                 async::CancellationToken token) const = 0;
};

class DaemonSystemNotificationSink final : public SystemNotificationSink {
 public:
  // A hung application costs at most half a second to connect and two seconds per request.
  static constexpr TransferLimits kLimits{std::chrono::milliseconds(500), std::chrono::seconds(2), 64 * 1024};

  explicit DaemonSystemNotificationSink(std::filesystem::path dir) : dir_(std::move(dir)) {}

  boost::asio::awaitable<SystemNotificationOutcome> send(std::string title, std::string body,
                                                         async::CancellationToken token) const override;

 private:
  std::filesystem::path dir_;
};

}  // namespace kestrelyn::notifier
