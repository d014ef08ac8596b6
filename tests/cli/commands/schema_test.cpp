/*
 * Table test for schema_path, which builds the schema request path from an optional RPC name and
 * an optional format, percent-escaping both so that spaces, line breaks, '?', '&' and '/' cannot
 * add headers, query parameters or path segments.
 */
#include "cli/commands/schema.hpp"

#include <gtest/gtest.h>

using kestrelyn::cli::commands::schema::schema_path;

TEST(SchemaPath, NamesAndFormatsGoIntoOneSafePath) {
  struct Case {
    std::optional<std::string> rpc, format;
    const char* path;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "/v1/schema"},
      {"list_image", std::nullopt, "/v1/schema/list_image"},
      {"list_image", "x", "/v1/schema/list_image?format=x"},
      {std::nullopt, "draft-07", "/v1/schema?format=draft-07"},
      // Text that would reshape the request is escaped, not sent raw.
      {"a b\r\nX: y", std::nullopt, "/v1/schema/a%20b%0D%0AX:%20y"},
      {"x?format=y", "z&w", "/v1/schema/x%3Fformat=y?format=z%26w"},
      {"../call", std::nullopt, "/v1/schema/..%2Fcall"},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_path(c.rpc, c.format), c.path);
}
