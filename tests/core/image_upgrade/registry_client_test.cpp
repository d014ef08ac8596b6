// The registry digest client against a scripted registry on loopback: the answers a real
// registry here cannot be made to give (rate limits, missing headers, redirects), and where the
// Authorization header goes.

#include <string>

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "core/image_upgrade/registry_client.hpp"
#include "tests/support/await.hpp"
#include "tests/support/scripted_http_server.hpp"

namespace {

using namespace kestrelyn::image_upgrade;
using kestrelyn::test::ScriptedAnswer;
using kestrelyn::test::ScriptedHttpServer;

// A full-length manifest digest for the scripted answers.
const std::string kManifestDigest = "sha256:" + std::string(64, 'c');

std::expected<std::string, RegistryError> lookup(const std::string& base, const std::string& repository,
                                                 const std::string& reference,
                                                 std::optional<kestrelyn::ipc::RegistryCredentialParams> credentials = {},
                                                 RegistryClientOptions options = {}) {
  // Each lookup uses a fresh client with the given options, so no state carries over from earlier
  // lookups.
  RegistryClient client(std::move(options));
  return kestrelyn::test::run_awaitable(
      client.get_remote_digest({base, repository, reference}, std::move(credentials), {}));
}

kestrelyn::ipc::RegistryCredentialParams login(std::string server) {
  // The password holds '+', '/' and ':' so that encoding or splitting mistakes would show in the
  // Basic header.
  return {"kestrelyn", kestrelyn::base::text::base64_encode("pa+ss/w:rd"), std::move(server)};
}

TEST(RegistryDigestClient, ReadsTheDigestHeaderOfAManifestHead) {
  ScriptedHttpServer registry({{"/v2/team/app/manifests/1", {200, {{"Docker-Content-Digest", kManifestDigest}}, "{}"}}});
  auto digest = lookup(registry.base_url(), "team/app", "1");
  ASSERT_TRUE(digest) << describe(digest.error());
  EXPECT_EQ(*digest, kManifestDigest);
  auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The digest is read from a HEAD request sent with the manifest Accept list; without credentials
  // no Authorization header is sent at all.
  EXPECT_EQ(seen[0].method, "HEAD");
  EXPECT_EQ(seen[0].header("accept"), std::string(kManifestAccept));
  EXPECT_FALSE(seen[0].header("authorization")) << "no credentials, no Authorization";
}

TEST(RegistryDigestClient, MapsFailureAnswers) {
  struct Case {
    ScriptedAnswer answer;
    RegistryError expected;
  };
  // A numeric Retry-After becomes the rate-limit delay, while an HTTP date gives none. 503 also
  // counts as a rate limit, and surrounding spaces and a plus sign are accepted (" +7 " gives 7).
  // Other statuses give their code and reason with nothing after the colon, because a HEAD answer
  // carries no body. A missing digest header and a header holding a non-printable byte give the
  // same message.
  const Case cases[] = {
      {{429, {{"Retry-After", "120"}}, ""}, RegistryError::rate_limited(120)},
      {{429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, ""}, RegistryError::rate_limited(std::nullopt)},
      {{503, {{"Retry-After", " +7 "}}, ""}, RegistryError::rate_limited(7)},
      {{429, {}, ""}, RegistryError::rate_limited(std::nullopt)},
      {{404, {}, "not shown"}, RegistryError::message("Registry returned 404 Not Found: ")},
      {{401, {{"WWW-Authenticate", "Bearer realm=x"}}, ""}, RegistryError::message("Registry returned 401 Unauthorized: ")},
      {{200, {}, ""}, RegistryError::message("Missing Docker-Content-Digest header")},
      {{200, {{"Docker-Content-Digest", "sha256:\x01" "bad"}}, ""},
       RegistryError::message("Missing Docker-Content-Digest header")},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer registry({{"/v2/app/manifests/1", c.answer}});
    auto digest = lookup(registry.base_url(), "app", "1");
    ASSERT_FALSE(digest) << c.answer.status;
    EXPECT_EQ(digest.error(), c.expected) << c.answer.status << ": " << describe(digest.error());
  }
}

TEST(RegistryDigestClient, SendsBasicCredentialsWithTheDecodedPassword) {
  ScriptedHttpServer registry({{"/v2/app/manifests/1", {200, {{"Docker-Content-Digest", kManifestDigest}}, ""}}});
  ASSERT_TRUE(lookup(registry.base_url(), "app", "1", login(registry.base_url())));
  auto plain = login(registry.base_url());
  // A credential that is not base64 is sent as the password unchanged rather than rejected.
  plain.credential = "not base64!";
  ASSERT_TRUE(lookup(registry.base_url(), "app", "1", plain));
  auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The Basic header carries user:password with the decoded password, not the stored base64 form.
  EXPECT_EQ(seen[0].header("authorization"), "Basic " + kestrelyn::base::text::base64_encode("kestrelyn:pa+ss/w:rd"));
  EXPECT_EQ(seen[1].header("authorization"), "Basic " + kestrelyn::base::text::base64_encode("kestrelyn:not base64!"));
}

TEST(RegistryDigestClient, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  ScriptedHttpServer elsewhere({{"/blob/app", {200, {{"Docker-Content-Digest", kManifestDigest}}, ""}}});
  ScriptedHttpServer registry({
      {"/v2/app/manifests/same", {307, {{"Location", "/v2/app/manifests/moved"}}, ""}},
      {"/v2/app/manifests/moved", {200, {{"Docker-Content-Digest", kManifestDigest}}, ""}},
      {"/v2/app/manifests/away", {302, {{"Location", elsewhere.base_url() + "/blob/app"}}, ""}},
      {"/v2/app/manifests/loop", {301, {{"Location", "/v2/app/manifests/loop"}}, ""}},
  });
  auto credentials = login(registry.base_url());

  // A relative Location on the same server is followed, and the Authorization header goes with it.
  ASSERT_TRUE(lookup(registry.base_url(), "app", "same", credentials));
  auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/v2/app/manifests/moved");
  EXPECT_EQ(seen[1].header("authorization"), seen[0].header("authorization"));
  EXPECT_TRUE(seen[1].header("authorization"));

  // A redirect to another server on loopback is still followed, but it reaches there with no
  // Authorization.
  auto away = lookup(registry.base_url(), "app", "away", credentials);
  ASSERT_TRUE(away) << describe(away.error());
  EXPECT_EQ(*away, kManifestDigest);
  auto there = elsewhere.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].method, "HEAD");
  EXPECT_FALSE(there[0].header("authorization")) << "another port is another origin";

  // A Location pointing at itself ends with an Http-kind error instead of being followed forever.
  auto looping = lookup(registry.base_url(), "app", "loop", credentials);
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().kind, RegistryErrorKind::Http);
}

TEST(RegistryDigestClient, PublicRegistryTokenExchange) {
  ScriptedHttpServer tokens({{"/token", {200, {}, R"({"token":"tk","expires_in":300})"}}});
  RegistryClientOptions options;
  options.token_url = tokens.base_url() + "/token";
  // The token URL fixes service=registry.docker.io and asks only for pull scope on the repository.
  auto url = token_request_url(options.token_url, "library/nginx");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, tokens.base_url() + "/token?service=registry.docker.io&scope=repository:library/nginx:pull");

  struct Case {
    ScriptedAnswer answer;
    RegistryError expected;
  };
  // Token failures map like manifest failures, except that a 500 text includes the body, since
  // this request is not a HEAD. A non-JSON answer, or JSON without a "token" field, gives an
  // Http-kind decode error.
  const Case cases[] = {
      {{500, {}, "broken"}, RegistryError::message("Token request returned 500 Internal Server Error: broken")},
      {{429, {{"Retry-After", "3"}}, ""}, RegistryError::rate_limited(3)},
      {{200, {}, "not json"}, RegistryError::http("error decoding response body: the token answer is not a JSON object")},
      {{200, {}, R"({"access_token":"x"})"}, RegistryError::http("error decoding response body: missing field `token`")},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer failing({{"/token", c.answer}});
    RegistryClientOptions failing_options;
    failing_options.token_url = failing.base_url() + "/token";
    RegistryClient client(failing_options);
    // A registry-1.docker.io reference sends the client to the token endpoint first, with the
    // Basic credentials.
    auto digest = kestrelyn::test::run_awaitable(
        client.get_remote_digest({"registry-1.docker.io", "library/nginx", "latest"}, login("x"), {}));
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error(), c.expected) << describe(digest.error());
    auto seen = failing.requests();
    // The token server sees exactly one request per case, so a failed exchange is not retried.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("authorization"), "Basic " + kestrelyn::base::text::base64_encode("kestrelyn:pa+ss/w:rd"));
  }
}

TEST(RegistryDigestClient, PathsAndScopesAreEncoded) {
  auto url = manifest_url("https://registry.example:5000", "team/app", "sha256:abc");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://registry.example:5000/v2/team/app/manifests/sha256:abc");
  // '?' and '#' are percent-encoded in both the repository and the reference, while '/' and ':'
  // stay as they are.
  auto odd = manifest_url("https://registry.example", "a?b", "t#1");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, "https://registry.example/v2/a%3Fb/manifests/t%231");
  // The '&' in the repository is encoded, so it cannot add a second scope parameter.
  auto scope = token_request_url("https://auth.example/token", "x&scope=y");
  ASSERT_TRUE(scope);
  EXPECT_EQ(*scope, "https://auth.example/token?service=registry.docker.io&scope=repository:x%26scope=y:pull");
  // A base without a scheme builds no URL.
  EXPECT_FALSE(manifest_url("registry.example", "app", "1"));
}

TEST(RegistryDigestClient, RetryAfterReadsOnlyDecimalSeconds) {
  // Surrounding whitespace and a leading plus sign are allowed, and the full unsigned 64-bit range
  // is accepted, but one past its maximum is refused.
  EXPECT_EQ(parse_retry_after("120"), 120u);
  EXPECT_EQ(parse_retry_after("\t+5 "), 5u);
  EXPECT_EQ(parse_retry_after("18446744073709551615"), 18446744073709551615u);
  EXPECT_FALSE(parse_retry_after("18446744073709551616"));
  // Signs other than plus, fractions, empty text, a non-ASCII byte and an absent header all give
  // nothing.
  EXPECT_FALSE(parse_retry_after("-1"));
  EXPECT_FALSE(parse_retry_after("1.5"));
  EXPECT_FALSE(parse_retry_after(""));
  EXPECT_FALSE(parse_retry_after("12\x80"));
  EXPECT_FALSE(parse_retry_after(std::nullopt));
}

}  // namespace
