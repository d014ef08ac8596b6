// How a watched reference names its registry, repository and tag or digest, what the grammar
// refuses, and which stored-registry kind its credentials belong to.

#include <string>

#include <gtest/gtest.h>

#include "core/image_upgrade/image_reference.hpp"

namespace {

using kestrelyn::image_upgrade::ImageReference;
using kestrelyn::image_upgrade::origin_of;
using kestrelyn::image_upgrade::parse_image_reference;
using kestrelyn::image_upgrade::resolve_registry_type;

// A full-length digest: the grammar refuses the short "sha256:abc" form.
const std::string kDigest = "sha256:" + std::string(64, 'a');

TEST(ImageReference, SplitsRegistryRepositoryAndReference) {
  struct Case {
    std::string text;
    ImageReference expected;
  };
  const Case cases[] = {
      {"nginx", {"registry-1.docker.io", "library/nginx", "latest"}},
      {"nginx:1.25", {"registry-1.docker.io", "library/nginx", "1.25"}},
      {"myorg/app", {"registry-1.docker.io", "myorg/app", "latest"}},
      {"nginx:1.25@" + kDigest, {"registry-1.docker.io", "library/nginx", kDigest}},
      {"docker.io/nginx", {"registry-1.docker.io", "library/nginx", "latest"}},
      {"index.docker.io/nginx:2", {"registry-1.docker.io", "library/nginx", "2"}},
      {"registry-1.docker.io/org/app", {"registry-1.docker.io", "org/app", "latest"}},
      {"localhost:5000/app", {"https://localhost:5000", "app", "latest"}},
      {"localhost/app:2", {"https://localhost", "app", "2"}},
      {"127.0.0.1:5000/app:1", {"https://127.0.0.1:5000", "app", "1"}},
      {"ghcr.io/org/team/tool:v1.2_3", {"https://ghcr.io", "org/team/tool", "v1.2_3"}},
      {"registry.example/a__b/c-d.e", {"https://registry.example", "a__b/c-d.e", "latest"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_image_reference(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Nothing that could change a request's path, query or scope gets through.
TEST(ImageReference, RefusesWhatTheGrammarDoesNot) {
  // In order the entries hold: empty, uppercase, empty tag, empty digest, short digest, dot-dot
  // segments, query, fragment, space, percent escape, slash after a tag, tag starting with a dash,
  // a scheme, an underscore in the host, a non-numeric port, a full-length digest that is not hex,
  // and an empty path segment.
  const std::string cases[] = {
      "",
      "Nginx",
      "nginx:",
      "nginx@",
      "nginx@sha256:abc",
      "app/../../v2/other",
      "registry.example/app?x=1",
      "registry.example/app#frag",
      "registry.example/app name",
      "registry.example/app%2fother",
      "registry.example/app:tag/../x",
      "registry.example/app:-tag",
      "http://registry.example/app",
      "reg_istry.example/app",
      "registry.example:80a/app",
      "registry.example/app:1@sha256:zz" + std::string(62, 'z'),
      "registry.example//app",
  };
  for (const auto& text : cases) {
    auto parsed = parse_image_reference(text);
    // The message shows the repository that was accepted, so a wrong acceptance can be told apart
    // from a crash.
    EXPECT_FALSE(parsed) << "'" << text << "' parsed as " << (parsed ? parsed->repository : "");
  }
}

TEST(ImageReference, ClassifiesTheStoredRegistryKind) {
  struct Case {
    std::string text, code, url;
  };
  // Host matching is case-sensitive: "GHCR.io" falls to custom and keeps its spelling in the URL.
  // Every Docker Hub form, including digest-only, maps to the v1 index URL. An ECR host needs its
  // region part, and a look-alike suffix such as "registry.example.evil" stays custom.
  const Case cases[] = {
      {"nginx", "dockerhub", "https://index.docker.io/v1/"},
      {"nginx@" + kDigest, "dockerhub", "https://index.docker.io/v1/"},
      {"docker.io/library/nginx", "dockerhub", "https://index.docker.io/v1/"},
      {"ghcr.io/org/app", "ghcr", "https://ghcr.io"},
      {"GHCR.io/org/app", "custom", "https://GHCR.io"},
      {"quay.io/org/app", "quay", "https://quay.io"},
      {"registry.gitlab.com/g/p", "gitlab_cr", "https://registry.gitlab.com"},
      {"team.azurecr.io/app", "azure_cr", "https://team.azurecr.io"},
      {"123456789012.dkr.ecr.eu-west-1.amazonaws.com/app", "aws_ecr",
       "https://123456789012.dkr.ecr.eu-west-1.amazonaws.com"},
      {"123.dkr.ecr.amazonaws.com/app", "custom", "https://123.dkr.ecr.amazonaws.com"},
      {"localhost:5000/app", "custom", "https://localhost:5000"},
      {"registry.example.evil/app", "custom", "https://registry.example.evil"},
  };
  for (const auto& c : cases) {
    auto type = resolve_registry_type(c.text);
    EXPECT_EQ(type.code, c.code) << c.text;
    EXPECT_EQ(type.url, c.url) << c.text;
  }
}

TEST(ImageReference, OriginsCompareSchemeHostAndEffectivePort) {
  // Host case, an explicit default port (443 for https, 80 for http) and a trailing slash do not
  // change the origin. A different scheme, host or port does, and only http and https URLs with a
  // scheme have an origin at all.
  EXPECT_EQ(origin_of("https://Registry.Example"), origin_of("https://registry.example:443/"));
  EXPECT_EQ(origin_of("http://registry.example"), origin_of("http://registry.example:80"));
  EXPECT_NE(origin_of("http://registry.example"), origin_of("https://registry.example"));
  EXPECT_NE(origin_of("https://registry.example"), origin_of("https://registry.example.evil"));
  EXPECT_NE(origin_of("https://registry.example"), origin_of("https://registry.example:5000"));
  EXPECT_FALSE(origin_of("ftp://registry.example"));
  EXPECT_FALSE(origin_of("registry.example"));
}

}  // namespace
