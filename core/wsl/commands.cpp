/*
 * Helpers around the wsl command seam: a runner that refuses every call on this build, builders
 * for command lines run inside a distribution, and readers for the output of wsl -l.
 * split_output_lines feeds both listing readers. The quiet reader compares whole trimmed lines
 * with ASCII case folding. The verbose reader lower-cases both sides with unicode_lower and
 * searches for substrings.
 */
#include "core/wsl/commands.hpp"

#include "base/text/unicode_space.hpp"

namespace kestrelyn::wsl {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sizes must match first; only ASCII letters are folded, so every other byte must be identical.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Lower case as Unicode defines it, as far as it can matter for an ASCII needle: ASCII letters,
// and the two characters outside ASCII whose lower case holds an ASCII letter.
std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("\xE2\x84\xAA")) {  // KELVIN SIGN
      out += 'k';
      i += 2;
    } else if (text.substr(i).starts_with("\xC4\xB0")) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      // The output starts with a plain 'i', so an ASCII needle containing i can still be found in
      // it.
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += ascii_lower(text[i]);
    }
  }
  return out;
}

}  // namespace

std::expected<CommandOutput, error::CoreError> SystemWslCommandRunner::output(const std::string&,
                                                                              const std::vector<std::string>&,
                                                                              std::chrono::milliseconds) {
  return std::unexpected(error::CoreError::other(std::string(kUnsupportedPlatform)));
}

std::expected<void, error::CoreError> SystemWslCommandRunner::spawn_detached(const std::string&,
                                                                             const std::vector<std::string>&) {
  return std::unexpected(error::CoreError::other(std::string(kUnsupportedPlatform)));
}

std::vector<std::string> in_distro(std::string_view distro, std::vector<std::string> args) {
  // Example: in_distro("d", {"pkill", "socat"}) gives {"-d", "d", "--", "pkill", "socat"}; the
  // program "wsl" comes from the caller's CommandSpec.
  std::vector<std::string> full{"-d", std::string(distro), "--"};
  full.insert(full.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return full;
}

// The last entry goes through sh so the pattern with a space reaches pkill -f as one argument, and
// "; true" makes that line end with status 0 even when nothing matched.
std::vector<CommandSpec> cleanup_command_specs(std::string_view distro) {
  return {
      {"wsl", in_distro(distro, {"pkill", "socat"})},
      {"wsl", in_distro(distro, {"pkill", "dockerd"})},
      {"wsl", in_distro(distro, {"pkill", "containerd"})},
      {"wsl", in_distro(distro, {"sh", "-c", "pkill -f 'sleep infinity' 2>/dev/null; true"})},
  };
}

std::vector<std::string_view> split_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Examples: "a\r\nb\n" gives ["a", "b"], and "a\n\nb" gives ["a", "", "b"]. A carriage return is
  // dropped only right before a line feed, so a final "x\r" with no line feed stays "x\r".
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool parse_distro_list_quiet(std::string_view listing, std::string_view distro) {
  for (auto line : split_output_lines(listing)) {
    if (equal_ignoring_ascii_case(base::text::trim_unicode_space(line), distro)) return true;
  }
  return false;
}

bool parse_distro_running_verbose(std::string_view listing, std::string_view distro) {
  // Both the name and every line go through the same lowering, so "Running" or "RUNNING" in any
  // column counts.
  const auto name = unicode_lower(distro);
  for (auto line : split_output_lines(listing)) {
    const auto lowered = unicode_lower(line);
    if (lowered.find(name) != std::string::npos && lowered.find("running") != std::string::npos) return true;
  }
  return false;
}

}  // namespace kestrelyn::wsl
