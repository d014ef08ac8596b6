#pragma once
// The stand-in for Apple's `container` tool (tests/fixtures/apple_container/fake_container.cpp)
// as a test drives it: the answers it gives, the argument vectors it was run with, and the
// recorded outputs of the real tool it answers with.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.hpp"

namespace kestrelyn::test {

using ToolArgs = std::vector<std::string>;

class FakeContainerTool {
 public:
  FakeContainerTool();

  // What a run with exactly `args` prints and how it ends; a second answer for the same
  // arguments is for the second such run, and so on.
  void answer(const ToolArgs& args, std::string_view out, int exit_code = 0, std::string_view err = {});
  void answer_with_signal(const ToolArgs& args, int signal);

  // Every run so far, in order.
  std::vector<ToolArgs> calls() const;

  // The folder the tool keeps its answers and its log in.
  const std::filesystem::path& dir() const { return dir_.path(); }
  // The stand-in itself, and the folder holding it (for PATH).
  static std::filesystem::path executable();
  static std::string bin_dir();
  // The environment entry that points the stand-in at this tool's folder.
  std::string env_entry() const;
  // Points the stand-in at this folder for runs started by this process.
  void use_in_this_process() const;

  // A recorded output of the real tool, from tests/fixtures/apple_container.
  static std::string recorded(std::string_view file);

 private:
  void save() const;
  TempDir dir_{"kac"};
  nlohmann::json answers_ = nlohmann::json::array();
};

}  // namespace kestrelyn::test
