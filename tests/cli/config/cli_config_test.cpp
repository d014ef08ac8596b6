/*
 * Checks how the CLI's JSON config is loaded and saved, by pointing XDG_CONFIG_HOME at a fresh
 * temporary directory so that load_config, save_config and save_sticky_host use a file under it.
 * The fixture builds that directory from the process id and the test name, empties it before and
 * after each test, and lets a test write or read the config file directly. The tests cover the
 * default for a missing file, which texts load and which are refused, and how saving a sticky host
 * keeps the other keys and orders them.
 */
#include "cli/config/cli_config.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace {

namespace fs = std::filesystem;
using kestrelyn::cli::config::CliConfig;

class ConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the test name keeps tests in the same run from
    // sharing a directory.
    root_ = fs::temp_directory_path() / ("kestrelyn-config-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left from an earlier run that crashed is removed first, so no old config leaks into
    // this test.
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }
  // This is the path the config code is expected to use under XDG_CONFIG_HOME.
  fs::path file() const { return root_ / "app.kestrelyn" / "kestrelyn-cli.json"; }
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
  std::string read() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

}  // namespace

TEST_F(ConfigDir, MissingFileGivesTheDefaultAndSavingItWritesBraces) {
  auto config = kestrelyn::cli::config::load_config();
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->sticky_host);
  EXPECT_TRUE(config->sticky_k8s_namespaces.empty());
  ASSERT_TRUE(kestrelyn::cli::config::save_config(*config));
  EXPECT_EQ(read(), "{}");
  // The directory created by saving is readable, writable and searchable by its owner only, with
  // no group or other bits.
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ConfigDir, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
  };
  // A key that differs only in case loads, and so does a null sticky host. Empty or blank text, a
  // repeated top-level key, a null namespace map and text after the closing brace all fail to
  // load.
  for (auto [text, ok] : {Case{"{}", true}, Case{R"({"StickyHost":"x"})", true},
                          Case{R"({"stickyHost":null})", true}, Case{"", false}, Case{"  ", false},
                          Case{R"({"stickyHost":"a","stickyHost":"b"})", false},
                          Case{R"({"stickyK8sNamespaces":null})", false},
                          Case{R"({} x)", false}}) {
    write(text);
    EXPECT_EQ(kestrelyn::cli::config::load_config().has_value(), ok) << text;
  }
  // A repeated key inside the namespace map is not refused, and the later value wins.
  write(R"({"stickyK8sNamespaces":{"c":"x","c":"y"}})");
  EXPECT_EQ(kestrelyn::cli::config::load_config()->sticky_k8s_namespaces.at("c"), "y");
}

TEST_F(ConfigDir, StickyHostKeepsTheRestAndWritesInOrder) {
  write(R"({"stickyK8sNamespaces":{"b":"nb","a":"na"},"stickyK8sCluster":"kind"})");
  // Saving keeps the keys it does not set, sorts every key, indents by two spaces and writes an
  // empty host as "" rather than dropping it.
  ASSERT_TRUE(kestrelyn::cli::config::save_sticky_host(""));
  EXPECT_EQ(read(),
            "{\n  \"stickyHost\": \"\",\n  \"stickyK8sCluster\": \"kind\",\n"
            "  \"stickyK8sNamespaces\": {\n    \"a\": \"na\",\n    \"b\": \"nb\"\n  }\n}");
  // When the file cannot be parsed, saving fails and leaves the file untouched.
  write("{not json");
  EXPECT_FALSE(kestrelyn::cli::config::save_sticky_host("x"));
  EXPECT_EQ(read(), "{not json");
}
