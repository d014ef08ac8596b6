#include "tests/support/fake_container.hpp"

#include <cstdlib>
#include <fstream>

#include "tests/support/build_paths.hpp"

namespace kestrelyn::test {

// Writing the empty array at once means answers.json exists before any answer is given.
FakeContainerTool::FakeContainerTool() { save(); }

namespace {

// Outputs travel as byte values: the tool's output need not be UTF-8, a JSON string must be.
nlohmann::json bytes_of(std::string_view text) {
  nlohmann::json bytes = nlohmann::json::array();
  // Casting through unsigned char keeps bytes 0x80 and above as 128 to 255 rather than negative
  // numbers, so "é" in UTF-8 becomes [195, 169].
  for (char c : text) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

}  // namespace

void FakeContainerTool::answer(const ToolArgs& args, std::string_view out, int exit_code, std::string_view err) {
  answers_.push_back({{"args", args}, {"stdout", bytes_of(out)}, {"stderr", bytes_of(err)}, {"exit", exit_code}});
  save();
}

void FakeContainerTool::answer_with_signal(const ToolArgs& args, int signal) {
  // A signal answer carries no stdout, stderr or exit entry, only the signal number.
  answers_.push_back({{"args", args}, {"signal", signal}});
  save();
}

std::vector<ToolArgs> FakeContainerTool::calls() const {
  std::vector<ToolArgs> calls;
  std::ifstream log(dir() / "calls.ndjson");
  // Each line must be one JSON array of strings; a line that is not valid JSON makes parse throw.
  for (std::string line; std::getline(log, line);) calls.push_back(nlohmann::json::parse(line).get<ToolArgs>());
  return calls;
}

std::filesystem::path FakeContainerTool::executable() { return std::filesystem::path(bin_dir()) / "container"; }

std::string FakeContainerTool::bin_dir() { return fake_container_dir(); }

std::string FakeContainerTool::env_entry() const { return "FAKE_CONTAINER_DIR=" + dir().string(); }

void FakeContainerTool::use_in_this_process() const { ::setenv("FAKE_CONTAINER_DIR", dir().c_str(), 1); }

std::string FakeContainerTool::recorded(std::string_view file) {
  return read_file(std::filesystem::path(source_dir()) / "tests/fixtures/apple_container" / file);
}

void FakeContainerTool::save() const { write_file(dir() / "answers.json", answers_.dump()); }

}  // namespace kestrelyn::test
