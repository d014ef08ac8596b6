/*
 * Answers the notification procedures of the backend host: each request variant becomes one
 * closure run on the database thread through store_call, and its result or error becomes the
 * procedure's answer. A test send first prepares its target in such a closure and then delivers it
 * on the request's own task, so the network work stays off the database thread. to_dispatch_error
 * maps each notifier error kind either to a coded status or to an internal error.
 */
#include "core/notifier/dispatch.hpp"

#include "core/backend_host/answer.hpp"
#include "core/notifier/dispatcher.hpp"
#include "core/notifier/repository.hpp"
#include "core/notifier/secret_store.hpp"
#include "core/notifier/system_sink.hpp"

namespace kestrelyn::notifier {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::NotificationDispatch;
using Kind = NotifierErrorKind;

namespace {

template <class T>
using Answer = std::expected<T, DispatchError>;

// Runs one channel operation on the database thread; both ways it can fail become procedure
// errors.
template <class T, class Closure>
asio::awaitable<Answer<T>> store_call(db::DaemonDbHandle db, Closure closure) {
  // The outcome nests two expecteds: the outer one fails when the database worker could not run
  // the closure, the inner one carries the closure's NotifierError.
  auto outcome = co_await db.call(std::move(closure));
  if (!outcome) co_return std::unexpected(DispatchError::internal("notification db worker: " + db::describe(outcome.error())));
  if (!*outcome) co_return std::unexpected(to_dispatch_error(outcome->error()));
  // A void result has no value to move out, so an empty success is built instead.
  if constexpr (std::is_void_v<T>) {
    co_return Answer<void>{};
  } else {
    co_return std::move(**outcome);
  }
}

asio::awaitable<Answer<void>> send_test(NotificationAccess access, std::string channel_id,
                                        async::CancellationToken token) {
  // The closure owns its secret store and channel id by value because it runs on the database
  // thread, not in this frame.
  auto preparing = [store = FileSecretStore(FileSecretStore::path_in(access.app_data_dir)),
                    channel_id = std::move(channel_id)](SQLite::Database& connection) {
    return prepare_delivery(connection, store, channel_id);
  };
  auto prepared = co_await store_call<PreparedNotificationDelivery>(access.db, std::move(preparing));
  if (!prepared) co_return std::unexpected(std::move(prepared).error());

  // The sink is used only for the desktop channel; external channels go out through
  // access.delivery.
  const DaemonSystemNotificationSink sink(access.app_data_dir);
  auto delivering = deliver_prepared(std::move(*prepared), kTestTitle, kTestBody, sink, std::move(access.delivery),
                                     std::move(token));
  auto delivered = co_await std::move(delivering);
  if (!delivered) co_return std::unexpected(to_dispatch_error(delivered.error()));
  // An external channel always comes back as Delivered here, so Unavailable and Rejected come only
  // from the desktop sink.
  switch (delivered->kind) {
    case SystemOutcomeKind::Delivered: co_return Answer<void>{};
    case SystemOutcomeKind::Unavailable:
      // A test that reached nobody must not read as a success.
      co_return std::unexpected(DispatchError::coded("notification_sink_unavailable", 503, delivered->message));
    // A refusal becomes an Internal error, so the client sees 500 with the sink's message.
    case SystemOutcomeKind::Rejected: co_return std::unexpected(to_dispatch_error(NotifierError::internal(delivered->message)));
  }
  // Reached only for a kind outside the three listed.
  co_return Answer<void>{};
}

}  // namespace

// The two client-error kinds pass describe(error) rather than the bare text, while Conflict and
// ChannelNotFound pass error.text as it is.
DispatchError to_dispatch_error(const NotifierError& error) {
  switch (error.kind) {
    case Kind::Conflict: return DispatchError::coded("notification_conflict", 409, error.text);
    case Kind::ChannelNotFound: return DispatchError::coded("notification_channel_not_found", 404, error.text);
    case Kind::InvalidInput:
    case Kind::InvalidUrl:
      return DispatchError::coded("notification_invalid_input", 400, describe(error));
    case Kind::Internal:
    case Kind::Database:
    case Kind::SecretStore:
    case Kind::Http:
    case Kind::Serialize:
      return DispatchError::internal(describe(error));
  }
  // Covers values outside the listed enumerators.
  return DispatchError::internal(describe(error));
}

asio::awaitable<DispatchResult> dispatch_notification(NotificationAccess access, NotificationDispatch request,
                                                     async::CancellationToken token) {
  const auto secrets_path = FileSecretStore::path_in(access.app_data_dir);
  // The variant is tested in the order List, Create, Update, Delete; whatever is left is read as
  // SendTest.
  if (std::holds_alternative<NotificationDispatch::List>(request.value)) {
    auto listing = [](SQLite::Database& connection) { return NotificationRepository::list_channels(connection); };
    auto listed = co_await store_call<std::vector<ipc::NotificationChannelRecord>>(access.db, std::move(listing));
    co_return backend_host::answer(std::move(listed));
  }
  if (auto* creating = std::get_if<NotificationDispatch::Create>(&request.value)) {
    auto storing = [store = FileSecretStore(secrets_path),
                    params = std::move(creating->params)](SQLite::Database& connection) {
      // Passing no id makes the upsert create a channel; Update passes its id to the same call.
      return NotificationRepository::upsert_external_channel(connection, store, std::nullopt, params.name, params.url,
                                                             params.enabled);
    };
    auto stored = co_await store_call<ipc::NotificationChannelRecord>(access.db, std::move(storing));
    co_return backend_host::answer(std::move(stored));
  }
  if (auto* updating = std::get_if<NotificationDispatch::Update>(&request.value)) {
    auto storing = [store = FileSecretStore(secrets_path),
                    params = std::move(updating->params)](SQLite::Database& connection) {
      return NotificationRepository::upsert_external_channel(connection, store, params.id, params.name, params.url,
                                                             params.enabled);
    };
    auto stored = co_await store_call<ipc::NotificationChannelRecord>(access.db, std::move(storing));
    co_return backend_host::answer(std::move(stored));
  }
  if (auto* deleting = std::get_if<NotificationDispatch::Delete>(&request.value)) {
    auto removing = [store = FileSecretStore(secrets_path),
                     id = std::move(deleting->params.channel_id)](SQLite::Database& connection) {
      return NotificationRepository::delete_channel(connection, store, id);
    };
    // A void success answers as null.
    auto removed = co_await store_call<void>(access.db, std::move(removing));
    co_return backend_host::answer(std::move(removed));
  }
  auto& testing = std::get<NotificationDispatch::SendTest>(request.value);
  // Only the test send receives the cancellation token; the store calls take none.
  auto sending = send_test(std::move(access), std::move(testing.params.channel_id), std::move(token));
  auto sent = co_await std::move(sending);
  co_return backend_host::answer(std::move(sent));
}

}  // namespace kestrelyn::notifier
