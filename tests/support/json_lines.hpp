#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrelyn::test {

// Each non-empty line of a stream body or of a program's `--json` output, parsed; a line that is not
// JSON throws, which fails the test that read it.
inline std::vector<nlohmann::json> json_lines_of(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(nlohmann::json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

}  // namespace kestrelyn::test
