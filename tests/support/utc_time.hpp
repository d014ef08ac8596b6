#pragma once

#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::test {

// The instant an RFC 3339 text names; a text that does not parse fails the test.
inline ipc::UtcTime utc_at(const std::string& text) {
  auto parsed = ipc::parse_utc_time(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(ipc::UtcTime{});
}

}  // namespace kestrelyn::test
