/*
 * Checks how the host records read from JSON trees, how they are written, and which schemas they
 * publish. ReadRules passes rows of JSON text through tree_read_error for each parameter type and
 * hands the table to expect_reads, expecting "ok" where the read should succeed and the exact
 * error text elsewhere. OptionalFieldsReadNullAsAbsent shows that an explicit null and a left-out
 * optional key give equal records, and that the positional array form equals the keyed form.
 * SummaryWritesEveryKey pins the exact compact output of a summary, and Schemas checks required
 * lists, descriptions, formats and defaults in the generated schema documents.
 */
#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/host/host_kinds.hpp"
#include "ipc-types/host/host_params.hpp"
#include "ipc-types/host/host_summary.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::ReadCase;
using kestrelyn::test::tree_read_error;

namespace {

// Holds the five required create keys with the closing brace left off, so with() can append more
// keys; on its own this text is not valid JSON.
constexpr const char* tcp_host =
    R"({"label":"nas","icon":"server","connectionType":"tcp","address":"10.0.0.2","port":2375)";

// Any non-empty extra must begin with a comma because none is added here, e.g.
// with(R"(,"username":"me")") yields the tcp host object ending in 2375,"username":"me"}.
std::string with(const std::string& extra) { return std::string(tcp_host) + extra + "}"; }

}  // namespace

TEST(HostRecords, ReadRules) {
  // 70000 is above 65535, the largest u16, so it fails as an invalid value, the same kind of error
  // as -1, rather than as a type error.
  const std::string port_70000 = R"({"label":"a","icon":"b","connectionType":"tcp","address":"c","port":70000})";
  const std::string port_negative = R"({"label":"a","icon":"b","connectionType":"tcp","address":"c","port":-1})";
  // A fractional port fails as a type error (floating point), not as a range error, and a quoted
  // "22" likewise fails on its type instead of being converted.
  const std::string port_fraction = R"({"label":"a","icon":"b","connectionType":"tcp","address":"c","port":22.5})";
  const std::string port_text = R"({"label":"a","icon":"b","connectionType":"tcp","address":"c","port":"22"})";
  // 0 and 65535 are the two ends of u16 and both read, so the port is held to no range beyond its
  // type.
  const std::string port_zero = R"({"label":"a","icon":"b","connectionType":"tcp","address":"c","port":0})";
  const std::string port_max = R"({"label":"a","icon":"b","connectionType":"tcp","address":"c","port":65535})";
  // Variant names are matched exactly, so only the lower-case names ssh and tcp are accepted.
  const std::string upper_ssh = R"({"label":"a","icon":"b","connectionType":"SSH","address":"c","port":22})";
  // "Label" counts as an unknown key and is skipped, which leaves label itself missing.
  const std::string capital_label = R"({"Label":"a","icon":"b","connectionType":"tcp","address":"c","port":22})";
  // An authType of key on a tcp host still reads, because each field is checked on its own.
  const std::string key_on_tcp = with(R"(,"authType":"key")");
  const std::string unknown_key = with(R"(,"extra":{"any":[1,2]})");
  // Carries every create key and a username but no id, so the update read has to fail on id.
  const std::string update_without_id = with(R"(,"username":"me")");
  // In array form, values follow field order: five values read because the remaining seven of the
  // 12 fields may be left off, four fail with a message naming all 12, DeleteHostParams refuses a
  // second element and an empty array, and the unit ListHostsParams reads from null but refuses an
  // object, even an empty one.
  const ReadCase cases[] = {
      {"the five required keys are enough", &tree_read_error<ipc::CreateHostParams>, with(""), "ok"},
      {"an unknown key is skipped", &tree_read_error<ipc::CreateHostParams>, unknown_key, "ok"},
      {"keys are case-sensitive", &tree_read_error<ipc::CreateHostParams>, capital_label,
       "missing field `label`"},
      {"port above 16 bits", &tree_read_error<ipc::CreateHostParams>, port_70000,
       "invalid value: integer `70000`, expected u16"},
      {"negative port", &tree_read_error<ipc::CreateHostParams>, port_negative,
       "invalid value: integer `-1`, expected u16"},
      {"fractional port", &tree_read_error<ipc::CreateHostParams>, port_fraction,
       "invalid type: floating point `22.5`, expected u16"},
      {"port as text", &tree_read_error<ipc::CreateHostParams>, port_text,
       "invalid type: string \"22\", expected u16"},
      {"port 0", &tree_read_error<ipc::CreateHostParams>, port_zero, "ok"},
      {"port 65535", &tree_read_error<ipc::CreateHostParams>, port_max, "ok"},
      {"connection type in capitals", &tree_read_error<ipc::CreateHostParams>, upper_ssh,
       "unknown variant `SSH`, expected `ssh` or `tcp`"},
      {"no cross-field checks", &tree_read_error<ipc::CreateHostParams>, key_on_tcp, "ok"},
      {"update needs its id first", &tree_read_error<ipc::UpdateHostParams>, update_without_id,
       "missing field `id`"},
      {"array of the five required values", &tree_read_error<ipc::CreateHostParams>,
       R"(["nas","server","tcp","10.0.0.2",2375])", "ok"},
      {"array short of a required value", &tree_read_error<ipc::CreateHostParams>,
       R"(["nas","server","tcp","10.0.0.2"])", "invalid length 4, expected struct CreateHostParams with 12 elements"},
      {"array longer than the record", &tree_read_error<ipc::DeleteHostParams>, R"(["h1","h2"])",
       "invalid length 2, expected fewer elements in array"},
      {"delete from an empty array", &tree_read_error<ipc::DeleteHostParams>, "[]",
       "invalid length 0, expected struct DeleteHostParams with 1 element"},
      {"not an object", &tree_read_error<ipc::UpdateHostParams>, R"("h1")",
       "invalid type: string \"h1\", expected struct UpdateHostParams"},
      {"list from null", &tree_read_error<ipc::ListHostsParams>, "null", "ok"},
      {"list refuses an empty object", &tree_read_error<ipc::ListHostsParams>, "{}",
       "invalid type: map, expected unit struct ListHostsParams"},
      {"unknown auth type", &tree_read_error<ipc::CreateHostParams>, with(R"(,"authType":"token")"),
       "unknown variant `token`, expected `password` or `key`"},
  };
  // expect_reads receives the whole table, so a new rule only needs another row above.
  kestrelyn::test::expect_reads(cases);
}

TEST(HostRecords, OptionalFieldsReadNullAsAbsent) {
  // Reads the minimal host, which leaves username and credential out entirely.
  auto bare = ipc::from_tree<ipc::CreateHostParams>(ipc::Json::parse(with("")));
  // Reads the same host with both optional keys given as explicit null.
  auto nulled = ipc::from_tree<ipc::CreateHostParams>(ipc::Json::parse(with(R"(,"username":null,"credential":null)")));
  ASSERT_TRUE(bare) << bare.error();
  ASSERT_TRUE(nulled) << nulled.error();
  // Comparing whole records shows that after reading, null and absence cannot be told apart.
  EXPECT_EQ(*bare, *nulled);
  EXPECT_FALSE(bare->username);
  EXPECT_FALSE(bare->credential);
  // The text "tcp" maps to HostConnectionType::Tcp, and the port keeps its full value 2375.
  EXPECT_EQ(bare->connection_type, ipc::HostConnectionType::Tcp);
  EXPECT_EQ(bare->port, 2375);

  // The positional form carries only the five required values, yet it must equal the keyed read,
  // optionals included.
  auto positional = ipc::from_tree<ipc::CreateHostParams>(ipc::Json::parse(R"(["nas","server","tcp","10.0.0.2",2375])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, *bare);
}

TEST(HostRecords, SummaryWritesEveryKey) {
  // Only seven fields are set here, but all thirteen keys are written, each unset one as null, in
  // an order that is not alphabetical.
  ipc::HostSummary summary{.id = "h1", .label = "nas", .icon = "server",
                           .connection_type = ipc::HostConnectionType::Tcp, .address = "10.0.0.2",
                           .port = 2375, .runtime_preference = "auto"};
  EXPECT_EQ(ipc::to_compact(summary),
            R"({"id":"h1","label":"nas","icon":"server","connectionType":"tcp","address":"10.0.0.2",)"
            R"("port":2375,"username":null,"authType":null,"socketPath":null,"runtimePreference":"auto",)"
            R"("hostKeyAlgorithm":null,"hostKeyFingerprint":null,"createdAt":null})");
  // Once auth_type is set, the enum is written as its lower-case name instead of null.
  summary.auth_type = ipc::HostAuthType::Password;
  EXPECT_EQ(ipc::to_tree(summary).at("authType"), "password");
}

TEST(HostRecords, Schemas) {
  const auto create = ipc::schema_document<ipc::CreateHostParams>();
  // The required list comes out in alphabetical order, not field order.
  EXPECT_EQ(create.at("required"),
            ipc::Json::parse(R"(["address","connectionType","icon","label","port"])"));
  EXPECT_TRUE(create.at("description").get<std::string>().starts_with("Create a Host. For SSH Hosts"));
  const auto& properties = create.at("properties");
  // A u16 port is described with format uint16 and a minimum of 0.0.
  EXPECT_EQ(properties.at("port").at("format"), "uint16");
  EXPECT_EQ(properties.at("port").at("minimum"), 0.0);
  // Optional host fields are defaulted: their schema shows the null they read as.
  EXPECT_EQ(properties.at("credential").at("type"), ipc::Json::parse(R"(["string","null"])"));
  // Optional fields show a default of null, matching how a left-out key reads.
  EXPECT_TRUE(properties.at("credential").at("default").is_null());
  EXPECT_TRUE(properties.at("authType").at("default").is_null());
  // The connection type enum is placed under definitions with its two lower-case names.
  EXPECT_EQ(create.at("definitions").at("HostConnectionType").at("enum"), ipc::Json::parse(R"(["ssh","tcp"])"));

  const auto update = ipc::schema_document<ipc::UpdateHostParams>();
  // Update requires id in addition to the five create keys.
  EXPECT_EQ(update.at("required"),
            ipc::Json::parse(R"(["address","connectionType","icon","id","label","port"])"));
  EXPECT_TRUE(update.at("description").get<std::string>().starts_with(
      "Update an existing Host. All metadata fields replace the stored values."));

  // The unit ListHostsParams gets type null, in line with the read from null in ReadRules.
  EXPECT_EQ(ipc::schema_document<ipc::ListHostsParams>().at("type"), "null");
  // DeleteHostParams publishes no description key at all.
  EXPECT_FALSE(ipc::schema_document<ipc::DeleteHostParams>().contains("description"));
  EXPECT_EQ(ipc::schema_document<ipc::HostAuthType>().at("description"),
            "The SSH authentication method. Only meaningful when [`HostConnectionType::Ssh`] is selected.");

  // The list covers both enums and the summary as well as the four parameter records.
  kestrelyn::test::expect_self_contained_schemas<ipc::HostConnectionType, ipc::HostAuthType, ipc::HostSummary,
                                                 ipc::CreateHostParams, ipc::UpdateHostParams,
                                                 ipc::DeleteHostParams, ipc::ListHostsParams>();
}
