/*
 * Declares the notification channel wire types: a kind enumeration with its stored strings, the
 * record the procedures return, and one request body per procedure. Each is paired with a
 * RecordDecl from which the codec derives readers, writers and schemas. Keys are camelCase on the
 * wire and members snake_case.
 */
#pragma once
// Notification channels: the record the notification procedures return, and their request
// bodies.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// `System` is the built-in desktop channel; the others are external services. The wire string is
// also what the channel table stores.
enum class ChannelKind { System, Telegram, Ntfy, Gotify, Discord, Webhook };

// The returned record has no url member, so the secret-bearing url of the requests travels back
// only as redacted_url.
struct NotificationChannelRecord {
  std::string id;
  std::string name;
  ChannelKind kind{};
  // The stored URL with "{{secret_ref}}" in place of the secret; none only for the built-in one.
  std::optional<std::string> redacted_url;
  bool enabled{};
  bool is_builtin{};

  friend bool operator==(const NotificationChannelRecord&, const NotificationChannelRecord&) = default;
};

struct ListNotificationChannelsParams {
  friend bool operator==(const ListNotificationChannelsParams&, const ListNotificationChannelsParams&) = default;
};

struct CreateNotificationChannelParams {
  std::string name;
  std::string url;  // carries the channel's secret
  // Same default as the make_default in the declaration below, so a default-constructed struct and
  // a body read without "enabled" agree.
  bool enabled = true;

  friend bool operator==(const CreateNotificationChannelParams&, const CreateNotificationChannelParams&) = default;
};

// Name and url are required, so every update resends both; only enabled may be left out.
struct UpdateNotificationChannelParams {
  std::string id;
  std::string name;
  std::string url;
  bool enabled = true;

  friend bool operator==(const UpdateNotificationChannelParams&, const UpdateNotificationChannelParams&) = default;
};

// The wire key is "channelId", not "id" as in the update body.
struct DeleteNotificationChannelParams {
  std::string channel_id;

  friend bool operator==(const DeleteNotificationChannelParams&, const DeleteNotificationChannelParams&) = default;
};

struct SendTestNotificationParams {
  std::string channel_id;

  friend bool operator==(const SendTestNotificationParams&, const SendTestNotificationParams&) = default;
};

// Listed in enumerator order; the channel table stores these strings, so changing one would stop
// matching rows stored under the old string.
template <>
struct EnumDecl<ChannelKind> {
  static constexpr std::string_view name = "ChannelKind";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{ChannelKind::System, std::string_view{"system"}},
      std::pair{ChannelKind::Telegram, std::string_view{"telegram"}},
      std::pair{ChannelKind::Ntfy, std::string_view{"ntfy"}},
      std::pair{ChannelKind::Gotify, std::string_view{"gotify"}},
      std::pair{ChannelKind::Discord, std::string_view{"discord"}},
      std::pair{ChannelKind::Webhook, std::string_view{"webhook"}},
  };
};

template <>
struct RecordDecl<NotificationChannelRecord> {
  static constexpr std::string_view name = "NotificationChannelRecord";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NotificationChannelRecord;
    // optional_null: redactedUrl is always written, as null when absent, so the key is present for
    // every channel, the built-in one included.
    return std::make_tuple(required("id", &T::id),
                           required("name", &T::name),
                           required("kind", &T::kind),
                           optional_null("redactedUrl", &T::redacted_url),
                           required("enabled", &T::enabled),
                           required("isBuiltin", &T::is_builtin));
  }
};

template <>
struct RecordDecl<ListNotificationChannelsParams> {
  static constexpr std::string_view name = "ListNotificationChannelsParams";
  static constexpr std::string_view doc = "";
  // Unit: the body is written as null and declares no fields(), unlike ListAlertRulesParams, which
  // has an empty field tuple.
  static constexpr bool unit = true;
};

template <>
struct RecordDecl<CreateNotificationChannelParams> {
  static constexpr std::string_view name = "CreateNotificationChannelParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = CreateNotificationChannelParams;
    // A captureless lambda converts to the make_default pointer; with it, {"name":"n","url":"u"}
    // reads with enabled true, while "enabled":null fails because Defaulted refuses null.
    return std::make_tuple(required("name", &T::name),
                           required("url", &T::url),
                           defaulted("enabled", &T::enabled, "", [] { return true; }));
  }
};

template <>
struct RecordDecl<UpdateNotificationChannelParams> {
  static constexpr std::string_view name = "UpdateNotificationChannelParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = UpdateNotificationChannelParams;
    return std::make_tuple(required("id", &T::id),
                           required("name", &T::name),
                           required("url", &T::url),
                           defaulted("enabled", &T::enabled, "", [] { return true; }));
  }
};

template <>
struct RecordDecl<DeleteNotificationChannelParams> {
  static constexpr std::string_view name = "DeleteNotificationChannelParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("channelId", &DeleteNotificationChannelParams::channel_id));
  }
};

template <>
struct RecordDecl<SendTestNotificationParams> {
  static constexpr std::string_view name = "SendTestNotificationParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Same shape as the delete body: one required channelId, read even when empty.
    return std::make_tuple(required("channelId", &SendTestNotificationParams::channel_id));
  }
};

}  // namespace kestrelyn::ipc
