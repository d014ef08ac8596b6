/*
 * Checks the .dockerignore matcher. Patterns come from text through ignore_matcher_from_text or
 * from a file through load_dockerignore, and excluded(path, is_directory) then says whether a
 * context path is left out. A table of named rules, each pairing pattern text with probes, covers
 * the gitignore-style behaviour: anchoring, wildcards, brackets, escapes, double stars,
 * directory-only patterns, and negation where the last match wins. Two further tests cover
 * patterns that cannot be compiled and the rules for reading the file.
 */
#include <string>

#include <gtest/gtest.h>

#include "core/image/dockerignore.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::image::progress {
namespace {

// One path to check, whether it is passed as a directory, and the expected answer.
struct Probe {
  std::string path;
  bool directory;
  bool excluded;
};

// A named case: newline-separated pattern text and the probes run against it.
struct Rule {
  std::string name;
  std::string patterns;
  std::vector<Probe> probes;
};

TEST(Dockerignore, FollowsTheGitignoreRules) {
  const Rule rules[] = {
      {"a bare name matches at any depth", "node_modules",
       {{"node_modules", true, true}, {"web/node_modules", true, true},
        {"a/b/node_modules", false, true}, {"node_modules_x", true, false}}},
      {"a leading slash anchors", "/build",
       {{"build", true, true}, {"src/build", true, false}}},
      {"a middle slash anchors", "docs/*.md",
       {{"docs/a.md", false, true}, {"docs/sub/a.md", false, false}, {"x/docs/a.md", false, false},
        {"docs/a.txt", false, false}}},
      {"a star never crosses a slash", "a*c",
       {{"abc", false, true}, {"a/c", false, false}, {"x/abbc", false, true}}},
      {"question mark is one byte, not a slash", "a?c",
       {{"abc", false, true}, {"ac", false, false}, {"a/c", false, false}}},
      {"negation keeps a later match", "*.log\n!keep.log",
       {{"x.log", false, true}, {"keep.log", false, false}, {"sub/keep.log", false, false}}},
      {"the last matching pattern decides", "!keep.log\n*.log", {{"keep.log", false, true}}},
      {"a trailing slash matches directories only", "tmp/",
       {{"tmp", true, true}, {"tmp", false, false}, {"a/tmp", true, true}}},
      {"comments and blank lines add nothing", "# secret\n\n   \n",
       {{"# secret", false, false}, {"secret", false, false}}},
      {"escapes make special characters literal", "\\#hash\n\\!bang\nstar\\*",
       {{"#hash", false, true}, {"!bang", false, true}, {"star*", false, true},
        {"starx", false, false}}},
      {"trailing spaces go unless escaped", "trail   \nkeep\\ ",
       {{"trail", false, true}, {"keep ", false, true}, {"keep", false, false}}},
      {"a leading double star matches in every directory", "**/cache",
       {{"cache", true, true}, {"a/b/cache", true, true}}},
      {"a trailing double star matches everything inside", "out/**",
       {{"out", true, false}, {"out/a", false, true}, {"out/a/b", false, true}}},
      {"an inner double star matches any directories, none included", "a/**/b",
       {{"a/b", false, true}, {"a/x/y/b", false, true}, {"c/a/b", false, false}}},
      {"bracket classes, negated ones never match a slash", "f[0-9]\ng[!a]h",
       {{"f1", false, true}, {"fa", false, false}, {"gbh", false, true}, {"gah", false, false},
        {"g/h", false, false}}},
      {"an unclosed bracket is literal", "a[b", {{"a[b", false, true}, {"ab", false, false}}},
      {"matching is case-sensitive", "Readme.md", {{"readme.md", false, false}, {"Readme.md", false, true}}},
      {"carriage returns of Windows files are not part of the pattern", "x.txt\r\n",
       {{"x.txt", false, true}}},
      {"the dockerfile and the file itself are not exempt", "Dockerfile\n.dockerignore",
       {{"Dockerfile", false, true}, {".dockerignore", false, true}}},
  };
  for (const auto& rule : rules) {
    // The probes share one loop, so the trace attaches the rule's name to any failing probe.
    SCOPED_TRACE(rule.name);
    // A fresh matcher for each rule keeps one case's patterns from affecting another's probes.
    auto matcher = ignore_matcher_from_text(rule.patterns);
    for (const auto& probe : rule.probes) {
      EXPECT_EQ(matcher.excluded(probe.path, probe.directory), probe.excluded)
          << probe.path << (probe.directory ? " (directory)" : "");
    }
  }
}

TEST(Dockerignore, UnusablePatternsAreSkippedAndTheOthersStay) {
  // The reversed range "f[z-a]" and the bare "!" cannot be used and are dropped. "*.tmp" still
  // applies, so the matcher is not empty and "fb" is not excluded.
  auto matcher = ignore_matcher_from_text("f[z-a]\n!\n*.tmp");
  EXPECT_FALSE(matcher.empty());
  EXPECT_TRUE(matcher.excluded("x.tmp", false));
  EXPECT_FALSE(matcher.excluded("fb", false));
}

TEST(Dockerignore, FileRules) {
  test::TempDir dir;
  // When the file is missing, the result is an empty matcher that excludes nothing.
  EXPECT_TRUE(load_dockerignore(dir / ".dockerignore").empty());
  EXPECT_FALSE(load_dockerignore(dir / ".dockerignore").excluded("anything", false));

  // A byte-order mark is not part of the first pattern; reading stops at a line that is not
  // UTF-8 and keeps what came before.
  test::write_file(dir / ".dockerignore", "\xEF\xBB\xBF" "first\nsecond\nbad\xFF\nthird\n");
  auto matcher = load_dockerignore(dir / ".dockerignore");
  // The byte-order mark before "first" is stripped rather than read as part of the first pattern.
  EXPECT_TRUE(matcher.excluded("first", false));
  EXPECT_TRUE(matcher.excluded("second", false));
  // "third" follows the line with a byte that is not UTF-8, so reading stopped before it and it is
  // not excluded.
  EXPECT_FALSE(matcher.excluded("third", false));
}

}  // namespace
}  // namespace kestrelyn::image::progress
