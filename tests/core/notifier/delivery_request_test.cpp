// The requests each channel kind sends for one message, built from the stored URL and the
// secret: URL, headers, authentication and body exactly, or the exact refusal.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/notifier/delivery_request.hpp"

namespace {

using namespace kestrelyn::notifier;
using kestrelyn::ipc::ChannelKind;
using kestrelyn::ipc::Json;
using kestrelyn::ipc::NotificationChannelRecord;

const ServiceEndpoints kEndpoints{"https://tg.test", "https://dc.test"};

NotificationChannelRecord channel(ChannelKind kind, std::optional<std::string> url) {
  return {"chan-1", "Channel", kind, std::move(url), true, false};
}

struct Case {
  std::string name;
  NotificationChannelRecord channel;
  std::optional<std::string> secret;
  std::string title;
  std::string body;
  std::vector<DeliveryRequest> expected;
};

TEST(DeliveryRequests, EachKindBuildsTheServicesRequests) {
  const std::vector<Case> cases = {
      {"telegram: one request per trimmed, non-empty chat id",
       channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats= 1 ,,@chan "),
       "123:ABC",
       "  Disk ",
       "",
       {{"https://tg.test/bot123:ABC/sendMessage", {}, std::nullopt,
         JsonBody{Json{{"chat_id", "1"}, {"text", "Disk"}}}, "123:ABC"},
        {"https://tg.test/bot123:ABC/sendMessage", {}, std::nullopt,
         JsonBody{Json{{"chat_id", "@chan"}, {"text", "Disk"}}}, "123:ABC"}}},
      {"telegram: a stored '&' ends the chats value",
       channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=7&8"),
       "t",
       "T",
       "B",
       {{"https://tg.test/bott/sendMessage", {}, std::nullopt, JsonBody{Json{{"chat_id", "7"}, {"text", "T\nB"}}},
         "t"}}},
      {"discord: the webhook id from the host, the token from the secret",
       channel(ChannelKind::Discord, "discord://{{secret_ref}}@98765"),
       "tok",
       "Title",
       "Body",
       {{"https://dc.test/api/webhooks/98765/tok", {}, std::nullopt, JsonBody{Json{{"content", "Title\nBody"}}},
         "tok"}}},
      {"discord: an empty message is still sent", channel(ChannelKind::Discord, "discord://{{secret_ref}}@1"), "tok",
       " ", "", {{"https://dc.test/api/webhooks/1/tok", {}, std::nullopt, JsonBody{Json{{"content", ""}}}, "tok"}}},
      {"ntfy: raw body, title header, basic authentication, transport keys dropped",
       channel(ChannelKind::Ntfy, "ntfy://bob:{{secret_ref}}@ntfy.example:8080/alerts?priority=5&scheme=http"),
       "pw",
       "Disk full",
       "  /var is at 99%\n",
       {{"http://ntfy.example:8080/alerts?priority=5", {{"Title", "Disk full"}}, BasicAuth{"bob", "pw"},
         TextBody{"  /var is at 99%\n"}, "pw"}}},
      {"ntfy: a secret missing from the store leaves the encoded placeholder as the password",
       channel(ChannelKind::Ntfy, "ntfy://bob:{{secret_ref}}@ntfy.example/alerts"),
       std::nullopt,
       "T",
       "B",
       {{"https://ntfy.example/alerts", {{"Title", "T"}}, BasicAuth{"bob", "%7B%7Bsecret_ref%7D%7D"}, TextBody{"B"},
         "%7B%7Bsecret_ref%7D%7D"}}},
      {"ntfy: a user name alone is authentication without password",
       channel(ChannelKind::Ntfy, "ntfy://bob@ntfy.example/alerts"), std::nullopt, "T", "B",
       {{"https://ntfy.example/alerts", {{"Title", "T"}}, BasicAuth{"bob", std::nullopt}, TextBody{"B"}, std::nullopt}}},
      {"ntfy: line breaks in the title cannot start another header",
       channel(ChannelKind::Ntfy, "ntfy://ntfy.example/alerts"), std::nullopt, "a\r\nX-Injected: 1", "B",
       {{"https://ntfy.example/alerts", {{"Title", "a  X-Injected: 1"}}, std::nullopt, TextBody{"B"}, std::nullopt}}},
      {"gotify: application path kept, token in the query, stored query not sent",
       channel(ChannelKind::Gotify, "gotify://g.example:8443/app/{{secret_ref}}?disabletls=yes&x=1"),
       "T0K",
       "Title",
       "Body & more",
       {{"http://g.example:8443/app/message?token=T0K", {}, std::nullopt,
         FormBody{{{"title", "Title"}, {"message", "Body & more"}}}, "T0K"}}},
      {"gotify: a lone token posts to /message", channel(ChannelKind::Gotify, "gotify://g.example/{{secret_ref}}"),
       "T", "a", "b",
       {{"https://g.example/message?token=T", {}, std::nullopt, FormBody{{{"title", "a"}, {"message", "b"}}}, "T"}}},
      {"webhook: JSON title and body unchanged, other query keys re-encoded",
       channel(ChannelKind::Webhook, "generic+http://hooks.example/in?Scheme=https&a=b%20c"),
       std::nullopt,
       " T ",
       "B",
       {{"https://hooks.example/in?a=b+c", {}, std::nullopt, JsonBody{Json{{"title", " T "}, {"body", "B"}}},
         std::nullopt}}},
      {"system: never sent over HTTP", NotificationChannelRecord{"system-default", "S", ChannelKind::System,
                                                                 std::nullopt, true, true},
       std::nullopt, "T", "B", {}},
  };
  for (const auto& c : cases) {
    auto requests = prepare_delivery_requests(c.channel, c.secret, c.title, c.body, kEndpoints);
    ASSERT_TRUE(requests) << c.name << ": " << describe(requests.error());
    EXPECT_EQ(*requests, c.expected) << c.name;
  }
}

TEST(DeliveryRequests, PublishedEndpointsAreTheDefault) {
  auto telegram = prepare_delivery_requests(channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=1"),
                                            "tok", "T", "B");
  ASSERT_TRUE(telegram);
  EXPECT_EQ(telegram->at(0).url, "https://api.telegram.org/bottok/sendMessage");
  auto discord = prepare_delivery_requests(channel(ChannelKind::Discord, "discord://{{secret_ref}}@5"), "tok", "T", "B");
  ASSERT_TRUE(discord);
  EXPECT_EQ(discord->at(0).url, "https://discord.com/api/webhooks/5/tok");
}

TEST(DeliveryRequests, RefusalsComeBeforeAnythingIsBuilt) {
  struct Refusal {
    NotificationChannelRecord channel;
    std::optional<std::string> secret;
    std::string error;
  };
  const std::vector<Refusal> cases = {
      {channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=1"), std::nullopt,
       "Missing Telegram token"},
      {channel(ChannelKind::Discord, "discord://{{secret_ref}}@1"), "", "Missing Discord webhook token"},
      {channel(ChannelKind::Gotify, std::nullopt), std::nullopt, "Missing Gotify token"},
      {channel(ChannelKind::Webhook, std::nullopt), std::nullopt, "Notification channel chan-1 is missing a redacted URL"},
      {channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram"), "t", "Telegram notification URL is missing chats"},
      {channel(ChannelKind::Telegram, "telegram://{{secret_ref}}@telegram?chats=, ,"), "t",
       "Telegram notification URL must include at least one chat id"},
      {channel(ChannelKind::Discord, "discord://{{secret_ref}}@"), "t", "invalid discord notification URL: empty host"},
      {channel(ChannelKind::Ntfy, "ntfy://h/t?disabletls=maybe"), std::nullopt,
       "Unsupported disabletls value for notification URL: maybe"},
      {channel(ChannelKind::Gotify, "gotify://h/{{secret_ref}}?scheme=ftp"), "t",
       "Unsupported notification delivery scheme: ftp"},
      {channel(ChannelKind::Webhook, "generic+ws://h/x"), std::nullopt,
       "Unsupported generic notification transport: generic+ws"},
      {channel(ChannelKind::Webhook, "nonsense"), std::nullopt,
       "invalid generic webhook notification URL: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto requests = prepare_delivery_requests(c.channel, c.secret, "T", "B", kEndpoints);
    ASSERT_FALSE(requests) << c.error;
    EXPECT_EQ(describe(requests.error()), c.error);
  }
}

}  // namespace
