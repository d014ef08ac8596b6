/*
 * Covers the steps that prepare a dispatch before a handler runs: reading the host header into a
 * selection, checking that selection against a procedure's host binding, requiring confirmation
 * for destructive calls, and checking the bearer token. Each test is a table of inputs with the
 * one result expected, and each failure prints the input.
 */
#include "core/backend_host/dispatch_preparation.hpp"

#include <gtest/gtest.h>

#include "core/backend_host/auth.hpp"

namespace kestrelyn::backend_host {
namespace {

// A header is kept verbatim when its bytes are visible ASCII, space or tab, as the rows show; DEL,
// other control bytes and bytes above 0x7F drop the host entirely instead of failing the call.
TEST(DispatchHostSelection, KeepsOnlyVisibleHeaderText) {
  struct Row {
    std::optional<std::string_view> header;
    std::optional<std::string> host;
  };
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt},
      {"LOCALHOST", "LOCALHOST"},
      {"", ""},                          // an empty value names the empty host
      {" h\tost ", " h\tost "},          // kept byte for byte
      {"ho\x7fst", std::nullopt},        // DEL
      {"ho\nst", std::nullopt},          // control byte
      {"h\xc3\xa9st", std::nullopt},     // non-ASCII UTF-8
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DispatchHostSelection::from_header(row.header).host, row.host)
        << (row.header ? *row.header : "<none>");
  }
}

// Required refuses a missing host with unknown_host, Optional falls back to LOCALHOST when none is
// named, and None accepts only the absence of a host; an empty name still counts as naming a host
// under every binding.
TEST(ValidateHostSelection, AppliesTheHostRule) {
  struct Row {
    HostBinding binding;
    std::optional<std::string> named;
    std::expected<std::optional<std::string>, DispatchError> expected;
  };
  const std::vector<Row> rows = {
      {HostBinding::Required, std::nullopt, std::unexpected(DispatchError::unknown_host())},
      {HostBinding::Required, "h1", std::optional<std::string>("h1")},
      {HostBinding::Required, "", std::optional<std::string>("")},
      {HostBinding::Optional, std::nullopt, std::optional<std::string>("LOCALHOST")},
      {HostBinding::Optional, "", std::optional<std::string>("")},
      {HostBinding::Optional, "h1", std::optional<std::string>("h1")},
      {HostBinding::None, std::nullopt, std::optional<std::string>()},
      {HostBinding::None, "LOCALHOST", std::unexpected(DispatchError::host_not_allowed())},
      {HostBinding::None, "", std::unexpected(DispatchError::host_not_allowed())},
  };
  for (const auto& row : rows) {
    // The registration carries just a name and the binding under test.
    IpcRegistration registration{.name = "x", .host_binding = row.binding};
    EXPECT_EQ(validate_host_selection(registration, DispatchHostSelection{row.named}),
              row.expected)
        << host_binding_text(row.binding) << " " << row.named.value_or("<none>");
  }
}

TEST(RequireConfirm, RefusesAnUnconfirmedCall) {
  EXPECT_TRUE(require_confirm(true));
  EXPECT_EQ(require_confirm(false).error(),
            DispatchError::bad_request("destructive requests require confirm=true"));
  // describe renders a bad request as "bad request: " followed by its message.
  EXPECT_EQ(describe(require_confirm(false).error()),
            "bad request: destructive requests require confirm=true");
}

// Only the exact text "Bearer " followed by the token is accepted: a lowercase scheme, an extra
// space, a trailing byte, a missing scheme, a shorter or altered token, another scheme, a missing
// header and an empty header all fail.
TEST(AuthorizeBearer, AcceptsOnlyTheExactSchemeAndToken) {
  const std::string token = "1234-5678";
  struct Row {
    std::optional<std::string_view> header;
    bool authorized;
  };
  const std::vector<Row> rows = {
      {"Bearer 1234-5678", true},
      {std::nullopt, false},
      {"bearer 1234-5678", false},
      {"Bearer  1234-5678", false},
      {"Bearer 1234-5678 ", false},
      {"1234-5678", false},
      {"Bearer 1234-567", false},
      {"Bearer 1234-5679", false},
      {"Basic 1234-5678", false},
      {"Bearer 1234-5678\x80", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(authorize_bearer(row.header, token), row.authorized)
        << (row.header ? *row.header : "<none>");
  }
}

}  // namespace
}  // namespace kestrelyn::backend_host
