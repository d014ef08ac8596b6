/*
 * Checks that each DispatchError kind maps to one HTTP status and one JSON error body, and that
 * not_implemented is a single fixed coded error. Plain kinds serialize as an "error" string, while
 * coded errors nest code, message and, when given, details under "error". Bodies are compared as
 * compact dumps with sorted keys.
 */
#include "core/backend_host/dispatch_error.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::backend_host {
namespace {

// One expectation: the error, the status http_status must return for it, and the exact dump
// error_body must produce.
struct ErrorRow {
  DispatchError error;
  std::uint16_t status;
  std::string body;  // compact, keys sorted
};

// bad_request prefixes its text with "bad request: " in the body, while json, internal and other
// carry their text unchanged and all map to 500; coded errors take whatever status is passed to
// them, as 429, 502, 409 and 499 show.
TEST(DispatchError, StatusAndBodyOfEveryKind) {
  const std::vector<ErrorRow> rows = {
      {DispatchError::bad_request("destructive requests require confirm=true"), 400,
       R"({"error":"bad request: destructive requests require confirm=true"})"},
      {DispatchError::host_not_allowed(), 400,
       R"({"error":"host header is not allowed for this rpc"})"},
      {DispatchError::unknown_host(), 404, R"({"error":"unknown host"})"},
      {DispatchError::json("invalid type: null, expected a string"), 500,
       R"({"error":"invalid type: null, expected a string"})"},
      {DispatchError::internal("not found: x"), 500, R"({"error":"not found: x"})"},
      {DispatchError::other("unknown backend rpc route: nope"), 500,
       R"({"error":"unknown backend rpc route: nope"})"},
      {DispatchError::coded("hub_rate_limited", 429, "docker hub rate limited"), 429,
       R"({"error":{"code":"hub_rate_limited","message":"docker hub rate limited"}})"},
      {DispatchError::coded("hub_unexpected_status", 502, "docker hub returned 503",
                            ipc::Json{{"upstream_status", 503}}),
       502,
       R"({"error":{"code":"hub_unexpected_status","details":{"upstream_status":503},"message":"docker hub returned 503"}})"},
      // Details of JSON null are still details: the key is written.
      {DispatchError::coded("x_code", 409, "m", ipc::Json(nullptr)), 409,
       R"({"error":{"code":"x_code","details":null,"message":"m"}})"},
      {DispatchError::coded("cancelled", 499, "operation cancelled"), 499,
       R"({"error":{"code":"cancelled","message":"operation cancelled"}})"},
  };
  for (const auto& row : rows) {
    // The status check prints the expected body on failure, so the failing row can be told apart.
    EXPECT_EQ(http_status(row.error), row.status) << row.body;
    EXPECT_EQ(error_body(row.error).dump(), row.body);
  }
}

TEST(DispatchError, NotImplementedIsOneCodedAnswer) {
  const auto error = not_implemented();
  // Two separate calls compare equal, so not_implemented yields the same value each time.
  EXPECT_EQ(error, not_implemented());
  EXPECT_EQ(http_status(error), 501);
  EXPECT_EQ(error_body(error)["error"]["code"], "not_implemented");
}

}  // namespace
}  // namespace kestrelyn::backend_host
