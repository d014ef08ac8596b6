#include "core/managed_binary/release.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::managed_binary {
namespace {

TEST(ReleaseRecord, ReadsTheFieldsItUsesAndSkipsTheRest) {
  auto release = read_release(R"({"url":"x","tag_name":"v1.2.0","author":{"login":"a"},"draft":false,
    "assets":[{"name":"a.tar.gz","browser_download_url":"https://github.com/a","size":3,"digest":null,
               "uploader":{"id":1}},
              {"name":"b.zip","browser_download_url":"https://github.com/b","digest":"sha256:00"}]})");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->tag_name, "v1.2.0");
  EXPECT_FALSE(release->body);
  ASSERT_EQ(release->assets.size(), 2u);
  EXPECT_FALSE(release->assets[0].digest);
  EXPECT_EQ(release->assets[1].digest, "sha256:00");

  auto null_body = read_release(R"({"tag_name":"v1","body":null,"assets":[]})");
  ASSERT_TRUE(null_body);
  EXPECT_FALSE(null_body->body);
  EXPECT_EQ(null_body->find_asset("a"), nullptr);
}

TEST(ReleaseRecord, RefusesAnswersThatAreNotReleases) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"tag_name":"v1"})", "missing field `assets`"},
      {R"({"assets":[]})", "missing field `tag_name`"},
      {R"({"tag_name":1,"assets":[]})", "invalid type"},
      {R"({"tag_name":"v1","tag_name":"v2","assets":[]})", "duplicate field `tag_name`"},
      {R"({"tag_name":"v1","assets":[{"name":"a"}]})", "missing field `browser_download_url`"},
      {R"("v1")", "invalid type"},
  };
  for (const auto& [text, message] : cases) {
    auto release = read_release(text);
    ASSERT_FALSE(release) << text;
    EXPECT_NE(release.error().find(message), std::string::npos) << text << " -> " << release.error();
  }
}

TEST(ReleaseRecord, FindsTheFirstAssetOfExactlyThatName) {
  auto release = read_release(R"({"tag_name":"v1","assets":[
    {"name":"x","browser_download_url":"https://github.com/first"},
    {"name":"x","browser_download_url":"https://github.com/second"}]})");
  ASSERT_TRUE(release);
  ASSERT_NE(release->find_asset("x"), nullptr);
  EXPECT_EQ(release->find_asset("x")->browser_download_url, "https://github.com/first");
  EXPECT_EQ(release->find_asset("X"), nullptr);
}

}  // namespace
}  // namespace kestrelyn::managed_binary
