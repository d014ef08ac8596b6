#include "core/image/dockerignore.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <re2/re2.h>

#include "base/text/utf8.hpp"

namespace kestrelyn::image::progress {

struct IgnoreMatcher::Pattern {
  std::unique_ptr<re2::RE2> regex;
  bool negated{false};
  bool directory_only{false};
};

namespace {

// Regular expression syntax for one literal byte.
std::string literal(char c) { return re2::RE2::QuoteMeta(std::string_view(&c, 1)); }

// The regex of a bracket expression starting at `at` (on the "["), moving `at` past its "]".
// Nothing when the bracket never closes: the "[" is then taken literally.
std::optional<std::string> bracket(std::string_view glob, std::size_t& at) {
  std::size_t i = at + 1;
  std::string out = "[";
  bool negated = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negated = true;
    ++i;
  }
  // A class never matches the separator.
  out += negated ? "^/" : "";
  bool first = true;
  for (; i < glob.size(); ++i) {
    char c = glob[i];
    if (c == ']' && !first) {
      at = i + 1;
      return out + "]";
    }
    first = false;
    if (c == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
      auto end = glob.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(glob.substr(i, end + 2 - i));
        i = end + 1;
        continue;
      }
    }
    if (c == '\\' && i + 1 < glob.size()) c = glob[++i];
    if (c == '\\' || c == '[' || c == ']' || c == '^') {
      out += '\\';
      out += c;
    } else {
      out += c;  // "-" keeps its meaning of a range
    }
  }
  return std::nullopt;
}

// One path component without "**" of its own as a regex.
std::string component_regex(std::string_view glob) {
  std::string out;
  for (std::size_t i = 0; i < glob.size();) {
    const char c = glob[i];
    if (c == '*') {
      while (i < glob.size() && glob[i] == '*') ++i;  // "a**b" is "a*b"
      out += "[^/]*";
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '[') {
      auto cls = bracket(glob, i);
      if (cls) {
        out += *cls;
      } else {
        out += literal('[');
        ++i;
      }
    } else if (c == '\\' && i + 1 < glob.size()) {
      out += literal(glob[i + 1]);
      i += 2;
    } else {
      out += literal(c);
      ++i;
    }
  }
  return out;
}

// The regex of a whole glob whose anchoring is already settled.
std::string glob_regex(std::string_view glob, bool anchored) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto slash = glob.find('/', start);
    parts.push_back(glob.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out = anchored ? "" : "(?:.*/)?";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (parts[i] == "**") {
      // A last "**" is everything inside ("x/**"), or everything; an inner one any number of
      // directories, none included.
      out += last ? ".*" : "(?:.*/)?";
      continue;
    }
    out += component_regex(parts[i]);
    if (!last) out += '/';
  }
  return out;
}

// Trailing spaces and tabs go, unless the last one is escaped with a backslash.
std::string_view trim_trailing(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    std::size_t backslashes = 0;
    for (std::size_t i = line.size() - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  return line;
}

}  // namespace

IgnoreMatcher::IgnoreMatcher() = default;
IgnoreMatcher::~IgnoreMatcher() = default;
IgnoreMatcher::IgnoreMatcher(IgnoreMatcher&&) noexcept = default;
IgnoreMatcher& IgnoreMatcher::operator=(IgnoreMatcher&&) noexcept = default;

bool IgnoreMatcher::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return true;
  line = trim_trailing(line);
  if (line.empty()) return true;

  auto pattern = std::make_unique<Pattern>();
  if (line.front() == '!') {
    pattern->negated = true;
    line.remove_prefix(1);
  }
  if (!line.empty() && line.back() == '/' && (line.size() < 2 || line[line.size() - 2] != '\\')) {
    pattern->directory_only = true;
    line.remove_suffix(1);
  }
  bool anchored = false;
  if (!line.empty() && line.front() == '/') {
    anchored = true;
    line.remove_prefix(1);
  }
  if (line.find('/') != std::string_view::npos) anchored = true;
  if (line.empty()) return false;

  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  pattern->regex = std::make_unique<re2::RE2>(glob_regex(line, anchored), options);
  if (!pattern->regex->ok()) return false;
  patterns_.push_back(std::move(pattern));
  return true;
}

bool IgnoreMatcher::excluded(std::string_view path, bool is_directory) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const auto& pattern = **it;
    if (pattern.directory_only && !is_directory) continue;
    if (re2::RE2::FullMatch(path, *pattern.regex)) return !pattern.negated;
  }
  return false;
}

IgnoreMatcher ignore_matcher_from_text(std::string_view text) {
  IgnoreMatcher matcher;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (base::text::utf8_error(line)) break;
    // A pattern we cannot use is skipped; the others still count.
    matcher.add_line(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return matcher;
}

IgnoreMatcher load_dockerignore(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ignore_matcher_from_text(text);
}

}  // namespace kestrelyn::image::progress
