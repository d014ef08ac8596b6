#pragma once
// The patterns of a build context's .dockerignore, in the gitignore format: comments, escapes,
// negation, directory-only patterns, anchoring by a slash, and the *, ?, [...] and **
// wildcards (a star never crosses a slash). Matching is case-sensitive and byte-wise.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kestrelyn::image::progress {

class IgnoreMatcher {
 public:
  IgnoreMatcher();
  ~IgnoreMatcher();
  IgnoreMatcher(IgnoreMatcher&&) noexcept;
  IgnoreMatcher& operator=(IgnoreMatcher&&) noexcept;

  // Adds one line of the file. Blank lines and comments add nothing; false when the line is
  // not a pattern we can use (it is then skipped).
  bool add_line(std::string_view line);

  // No patterns: nothing is excluded.
  bool empty() const { return patterns_.empty(); }

  // Whether `path` ("/"-separated, relative to the context) is left out. The last pattern that
  // matches decides; for a file, patterns that only match directories are passed over.
  bool excluded(std::string_view path, bool is_directory) const;

 private:
  struct Pattern;
  std::vector<std::unique_ptr<Pattern>> patterns_;
};

// The matcher of one .dockerignore file: empty when the file does not exist. A byte-order mark
// at its start is ignored; reading stops at the first line that cannot be read or is not UTF-8,
// keeping the patterns read so far.
IgnoreMatcher load_dockerignore(const std::filesystem::path& file);

// The matcher of a file's text, line by line, under the same rules.
IgnoreMatcher ignore_matcher_from_text(std::string_view text);

}  // namespace kestrelyn::image::progress
