#include "tests/support/container_top.hpp"

#include <sstream>

namespace kestrelyn::test {

std::vector<std::string> container_commands(const DockerFixture& engine, const std::string& container) {
  auto listed = run_docker(engine, {"top", container});
  if (!listed.ok()) return {"no listing: " + listed.describe()};
  std::istringstream lines(listed.out);
  std::string titles;
  std::getline(lines, titles);
  // The command is the last column and may hold spaces; the titles show where it starts.
  const auto column = titles.find("CMD");
  if (column == std::string::npos) return {"no listing: " + listed.out};
  std::vector<std::string> commands;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) commands.push_back(line.size() > column ? line.substr(column) : line);
  }
  return commands;
}

}  // namespace kestrelyn::test
