/*
 * Checks the download origin rules and the release naming helpers. is_origin_allowed matches a URL
 * against host entries, and release_endpoint_from_environment reads an override of the release API
 * whose host then joins the download hosts. AssetResolver fills a name template or calls a
 * function, and the tag helpers normalize leading v's.
 */
#include "core/managed_binary/origin.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/managed_binary/descriptor.hpp"
#include "core/managed_binary/http_client.hpp"

namespace kestrelyn::managed_binary {
namespace {

TEST(Origin, AllowsOnlyHttpsUrlsOnAnAllowedHostAsWritten) {
  const std::vector<std::string> hosts = {"github.com", "127.0.0.1:8443"};
  const std::pair<const char*, bool> cases[] = {
      {"https://github.com/aquasecurity/trivy/releases/download/v1/x.tar.gz", true},
      {"https://github.com", true},
      {"https://127.0.0.1:8443/a", true},
      {"HTTPS://github.com/a", false},
      {"http://github.com/a", false},
      {"https://github.com:443/a", false},
      {"https://github.community/a", false},
      {"https://GitHub.com/a", false},
      {"https://user@github.com/a", false},
      {"https://github.com?x=1", false},
      {"https://127.0.0.1/a", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(is_origin_allowed(url, hosts), allowed) << url;
}

TEST(Origin, TheReleaseApiVariableReplacesTheApiAndJoinsTheDownloadHosts) {
  ::unsetenv("KESTRELYN_RELEASE_API_URL");
  auto fixed = release_endpoint_from_environment();
  EXPECT_EQ(fixed.api_base, "https://api.github.com");
  EXPECT_FALSE(fixed.extra_download_host);
  EXPECT_EQ(ReleaseHttpClient(fixed).download_hosts(release_service_hosts()), release_service_hosts());

  ::setenv("KESTRELYN_RELEASE_API_URL", "https://127.0.0.1:8443/", 1);
  auto set = release_endpoint_from_environment();
  ::unsetenv("KESTRELYN_RELEASE_API_URL");
  // The trailing slash is dropped from the base, and the host with its port is appended after the
  // given download hosts.
  EXPECT_EQ(set.api_base, "https://127.0.0.1:8443");
  ASSERT_TRUE(set.extra_download_host);
  EXPECT_EQ(*set.extra_download_host, "127.0.0.1:8443");
  auto hosts = ReleaseHttpClient(set).download_hosts({"github.com"});
  EXPECT_EQ(hosts, (std::vector<std::string>{"github.com", "127.0.0.1:8443"}));
}

// A function resolver whose answer holds a {version} placeholder, so the test can show it is
// returned without filling.
std::string_view platform_name(const AssetPlatform& platform) {
  return platform.os == "linux" ? "tool-{version}-linux" : "tool-other";
}

TEST(AssetNames, TemplatesAreFilledAndFunctionsAnswerUnchanged) {
  AssetResolver fill{std::string_view("t_{version}_{os}-{arch}.{ext}_{version}")};
  // Every occurrence of each placeholder is replaced; the expectation assumes this_platform()
  // reports linux, x86_64 and tar.gz.
  EXPECT_EQ(fill.resolve(this_platform(), "0.50.1"), "t_0.50.1_linux-x86_64.tar.gz_0.50.1");
  AssetResolver function{&platform_name};
  EXPECT_EQ(function.resolve(this_platform(), "0.50.1"), "tool-{version}-linux");
  EXPECT_EQ(function.resolve({"macos", "x86_64", "tar.gz"}, "1"), "tool-other");
}

TEST(AssetNames, TagsAndVersionsIgnoreHowManyLeadingVsWereWritten) {
  // release_tag strips any number of leading v's and adds one, release_version strips them all,
  // and a version without v passes unchanged.
  for (const char* asked : {"0.50.1", "v0.50.1", "vv0.50.1"}) EXPECT_EQ(release_tag(asked), "v0.50.1") << asked;
  EXPECT_EQ(release_version("vv1.2"), "1.2");
  EXPECT_EQ(release_version("2024.5.0"), "2024.5.0");
  EXPECT_EQ(replace_all("{version}-{version}", "{version}", "1"), "1-1");
}

}  // namespace
}  // namespace kestrelyn::managed_binary
