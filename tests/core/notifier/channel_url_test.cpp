// Channel URLs as users submit them: the kind, the URL that is stored and the secret cut out of
// it, or the exact refusal; and the small readers the request builders share.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/notifier/channel_url.hpp"

namespace {

using namespace kestrelyn::notifier;
using kestrelyn::ipc::ChannelKind;

struct ParseCase {
  std::string url;
  std::string redacted_or_error;
  std::optional<std::string> secret;
  ChannelKind kind = ChannelKind::Webhook;
  bool ok = true;
};

ParseCase refused(std::string url, std::string error) { return {std::move(url), std::move(error), {}, {}, false}; }

TEST(ChannelUrl, ParsesEachServiceAndRefusesBrokenRules) {
  const std::vector<ParseCase> cases = {
      {"ntfy://user:pass@ntfy.example.com:8080/alerts?priority=high",
       "ntfy://user:{{secret_ref}}@ntfy.example.com:8080/alerts?priority=high", "pass", ChannelKind::Ntfy},
      {"ntfy://ntfy.sh/topic", "ntfy://ntfy.sh/topic", std::nullopt, ChannelKind::Ntfy},
      {"ntfy://bob@ntfy.sh/topic", "ntfy://bob@ntfy.sh/topic", std::nullopt, ChannelKind::Ntfy},
      // The scheme matches in any case; the host keeps its own.
      {"NTFY://Ntfy.Example/Topic", "ntfy://Ntfy.Example/Topic", std::nullopt, ChannelKind::Ntfy},
      // What the parser percent-encodes in credentials stays encoded, in the secret too.
      {"ntfy://us er:p@ss@host/t", "ntfy://us%20er:{{secret_ref}}@host/t", "p%40ss", ChannelKind::Ntfy},
      {"ntfy://[::1]:8080/t", "ntfy://[::1]:8080/t", std::nullopt, ChannelKind::Ntfy},
      refused("ntfy://ntfy.sh", "Missing ntfy topic in notification URL"),
      refused("ntfy://ntfy.sh/", "Missing ntfy topic in notification URL"),
      refused("ntfy://:pw@ntfy.sh/t", "Missing username in ntfy notification URL"),
      refused("ntfy:topic", "Missing ntfy host in notification URL"),
      {"gotify://gotify.example.com//app//TOKEN//", "gotify://gotify.example.com/app/{{secret_ref}}", "TOKEN",
       ChannelKind::Gotify},
      {"gotify://u:p@g.example:8443/TOKEN?disabletls=yes", "gotify://g.example:8443/{{secret_ref}}?disabletls=yes",
       "TOKEN", ChannelKind::Gotify},
      refused("gotify://g.example/", "Missing gotify token path in notification URL"),
      refused("gotify:///TOKEN", "Missing gotify host in notification URL"),
      // Only the user name is the token: the password never reaches the secret store.
      {"discord://token:ignored@123456", "discord://{{secret_ref}}@123456", "token", ChannelKind::Discord},
      refused("discord://tok", "Missing discord secret in notification URL"),
      {"telegram://123:ABC@telegram?chats=%40channel,42&x=1", "telegram://{{secret_ref}}@telegram?chats=@channel,42",
       "123:ABC", ChannelKind::Telegram},
      // A decoded "&" is stored as it is.
      {"telegram://t@telegram?chats=1%262", "telegram://{{secret_ref}}@telegram?chats=1&2", "t", ChannelKind::Telegram},
      refused("telegram://tok@Telegram?chats=1", "Telegram notification URL must use telegram as the host"),
      refused("telegram://tok@telegram", "Missing chats parameter in telegram notification URL"),
      refused("telegram://tok@telegram?chats=", "Missing chats parameter in telegram notification URL"),
      refused("telegram://tok@telegram?Chats=1", "Missing chats parameter in telegram notification URL"),
      refused("telegram://telegram?chats=1", "Missing telegram secret in notification URL"),
      {"generic+https://user:pw@hooks.example.com/path?scheme=http&a=b c",
       "generic+https://hooks.example.com/path?scheme=http&a=b%20c", std::nullopt, ChannelKind::Webhook},
      {"generic://hooks.example.com", "generic://hooks.example.com/", std::nullopt, ChannelKind::Webhook},
      {"Generic+HTTP://[fe80::0001]:81/x", "generic+http://[fe80::1]:81/x", std::nullopt, ChannelKind::Webhook},
      refused("generic+ftp://x/y", "Unsupported generic notification transport: generic+ftp"),
      refused("generic:///x", "Missing generic webhook host in notification URL"),
      refused("slack://x", "Unsupported notification URL scheme: slack"),
      refused("not a url", "invalid notification notification URL: relative URL without a base"),
      refused("ntfy://host:99999/t", "invalid notification notification URL: invalid port number"),
      refused("ntfy://ho st/t", "invalid notification notification URL: invalid domain character"),
      refused("ntfy://u@/t", "invalid notification notification URL: empty host"),
  };
  for (const auto& c : cases) {
    auto parsed = parse_channel_url(c.url);
    if (!c.ok) {
      ASSERT_FALSE(parsed) << c.url;
      EXPECT_EQ(describe(parsed.error()), c.redacted_or_error) << c.url;
      continue;
    }
    ASSERT_TRUE(parsed) << c.url << ": " << describe(parsed.error());
    EXPECT_EQ(parsed->redacted_url, c.redacted_or_error) << c.url;
    EXPECT_EQ(parsed->secret, c.secret) << c.url;
    EXPECT_EQ(parsed->kind, c.kind) << c.url;
  }
}

TEST(ChannelUrl, RefusalsAreInputOrUrlErrors) {
  auto unsupported = parse_channel_url("slack://x");
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().kind, NotifierErrorKind::InvalidInput);
  auto unparsable = parse_channel_url("::");
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().kind, NotifierErrorKind::InvalidUrl);
}

// No stored form ever holds the secret, whatever the secret looks like.
TEST(ChannelUrl, StoredUrlNeverHoldsTheSecret) {
  for (const std::string url : {"ntfy://u:s3cr3t-pw@h/t", "gotify://h/app/s3cr3t-tok",
                                "discord://s3cr3t-tok:other@1", "telegram://s3cr3t-id:s3cr3t-key@telegram?chats=1"}) {
    auto parsed = parse_channel_url(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->redacted_url.find("s3cr3t"), std::string::npos) << parsed->redacted_url;
    EXPECT_NE(parsed->redacted_url.find("{{secret_ref}}"), std::string::npos) << parsed->redacted_url;
  }
}

// Every prefix of a valid URL is read or refused cleanly.
TEST(ChannelUrl, EveryTruncationIsReadOrRefused) {
  const std::string url = "telegram://123:ABC@telegram?chats=%40channel,42&x=1#frag";
  for (std::size_t length = 0; length <= url.size(); ++length) {
    auto parsed = parse_channel_url(url.substr(0, length));
    if (parsed) { EXPECT_NE(parsed->redacted_url.find("{{secret_ref}}"), std::string::npos); }
  }
}

TEST(ChannelUrl, FormatMessageTrimsAndJoinsWithOneLineFeed) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"  Disk full ", "", "Disk full"},
      {"Title", "Body", "Title\nBody"},
      {"", " only body\n", "only body"},
      {" ", "\t", ""},
      {"T\u00a0", "\u3000B", "T\nB"},
  };
  for (const auto& [title, body, expected] : cases) EXPECT_EQ(format_message(title, body), expected) << title;
}

TEST(ChannelUrl, QueryValueFoldsOnlyAsciiLettersAndDecodesForms) {
  auto url = parse_web_url("generic://h/p?A=1&b=x+y%21&b=second&empty=");
  ASSERT_TRUE(url);
  EXPECT_EQ(query_value(*url, "a"), "1");
  EXPECT_EQ(query_value(*url, "B"), "x y!");
  EXPECT_EQ(query_value(*url, "empty"), "");
  EXPECT_EQ(query_value(*url, "missing"), std::nullopt);
}

TEST(ChannelUrl, MaterializedTargetsChooseTransportAndKeepOtherQueryKeys) {
  struct Case {
    std::string url;
    bool include_userinfo;
    std::string target_or_error;
  };
  const std::vector<Case> cases = {
      {"ntfy://h/t", false, "https://h/t"},
      {"ntfy://h:81/t?DisableTLS=On&p=a b", false, "http://h:81/t?p=a+b"},
      {"ntfy://h/t?disabletls=false", false, "https://h/t"},
      {"gotify://h/t?scheme=HTTP&disabletls=maybe", false, "http://h/t"},
      {"generic+http://h", false, "http://h/"},
      {"generic+https://h/x?scheme=http&k=%2B", false, "http://h/x?k=%2B"},
      {"generic://u:p@h/x", true, "https://u:p@h/x"},
      {"generic://u:p@h/x", false, "https://h/x"},
      {"ntfy://h/t?disabletls=maybe", false, "Unsupported disabletls value for notification URL: maybe"},
      {"ntfy://h/t?scheme=FTP", false, "Unsupported notification delivery scheme: ftp"},
      {"generic+ws://h/x", false, "Unsupported generic notification transport: generic+ws"},
  };
  for (const auto& c : cases) {
    auto url = parse_web_url(c.url);
    ASSERT_TRUE(url) << c.url;
    auto target = materialize_delivery_target(*url, c.include_userinfo);
    EXPECT_EQ(target ? *target : describe(target.error()), c.target_or_error) << c.url;
  }
}

}  // namespace
