/*
 * Checks how registry credentials become the engine's auth configuration. engine_auth_config
 * builds an EngineAuthConfig from a username, credential and server address. auth_config_json
 * writes that configuration with every member in a fixed order, and registry_auth_header encodes
 * the JSON for the X-Registry-Auth header. The last test decodes the header the way the engine
 * would and compares the result.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/image/registry_auth.hpp"
#include "base/text/base64.hpp"

namespace kestrelyn::image::progress {
namespace {

// The engine's side: the URL-safe alphabet, padded.
std::string decode_url_safe(std::string text) {
  // Maps the URL-safe characters back to the standard alphabet so the standard decoder can read
  // the header.
  for (auto& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  auto decoded = base::text::base64_decode(text);
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or("");
}

TEST(RegistryAuth, PasswordIsTheDecodedCredentialWhenItIsBase64OfText) {
  struct Case {
    std::string credential;
    std::string password;
  };
  // The credential is decoded only when it is padded base64 whose result is UTF-8 text; anything
  // else, including unpadded input, is used unchanged as the password.
  const Case cases[] = {
      {base::text::base64_encode("s3cret"), "s3cret"},
      {"not base64!", "not base64!"},
      {"c2VjcmV0", "secret"},
      {"c2VjcmV0dA", "c2VjcmV0dA"},              // padding missing: not canonical, used as is
      {base::text::base64_encode("\xff\xfe"), base::text::base64_encode("\xff\xfe")},  // not UTF-8
      {"", ""},
  };
  for (const auto& c : cases) {
    auto config = engine_auth_config({"me", c.credential, "reg:5000"});
    EXPECT_EQ(config.password, c.password) << c.credential;
    EXPECT_EQ(config.username, "me");
    EXPECT_EQ(config.serveraddress, "reg:5000");
    // Only username, password and serveraddress are filled; the other members stay unset.
    EXPECT_FALSE(config.auth || config.email || config.identitytoken || config.registrytoken);
  }
  // No credentials map to no configuration.
  EXPECT_EQ(map_registry_credentials(std::nullopt), std::nullopt);
}

TEST(RegistryAuth, ConfigurationIsWrittenInTheEnginesOrderWithNulls) {
  // Unset members are written as null rather than left out.
  EXPECT_EQ(auth_config_json({}),
            R"({"username":null,"password":null,"auth":null,"email":null,"serveraddress":null,)"
            R"("identitytoken":null,"registrytoken":null})");
  EXPECT_EQ(auth_config_json(engine_auth_config({"me", base::text::base64_encode("pw"), "reg"})),
            R"({"username":"me","password":"pw","auth":null,"email":null,"serveraddress":"reg",)"
            R"("identitytoken":null,"registrytoken":null})");
}

TEST(RegistryAuth, HeaderSurvivesTheEnginesUrlSafeDecoding) {
  // This password's JSON encodes, in the standard alphabet, to text holding "+" and "/".
  const std::string password = "7~?c5fa>>?ccb\xc3\xbf";
  auto config = engine_auth_config({"kestrelyn", base::text::base64_encode(password), "127.0.0.1:5000"});
  const auto json = auth_config_json(config);
  const auto standard = base::text::base64_encode(json);
  // Confirms that this case exercises the alphabet difference; without "+" or "/" in the standard
  // encoding, the checks below would prove nothing.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos) << standard;

  const auto header = registry_auth_header(config);
  EXPECT_EQ(header.find_first_of("+/"), std::string::npos) << header;
  // The header keeps its padding, so its length stays a multiple of four.
  EXPECT_EQ(header.size() % 4, 0u);
  auto decoded = nlohmann::json::parse(decode_url_safe(header));
  EXPECT_EQ(decoded["password"], password);
  EXPECT_EQ(decoded["username"], "kestrelyn");
}

}  // namespace
}  // namespace kestrelyn::image::progress
