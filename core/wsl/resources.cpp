/*
 * Runs one shell command inside the distribution that prints `free -m`, `df -h /` and the 15
 * processes with the most resident memory, each under a marker line. It then parses that text into
 * a WslResourceUsage. The parser walks the lines, switches section at each marker, and reads
 * fields split at Unicode white space. Numbers that fail to parse become 0, and strings that are
 * never found keep the defaults set before parsing.
 */
#include "core/wsl/resources.hpp"

#include <limits>

#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::wsl {

namespace {

enum class Section { None, Memory, Disk, Processes };

// The line split at runs of white space, Unicode's as the tools' locale may print it.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < line.size();) {
    const auto unit = base::text::utf8_unit_at(line, at);
    // An invalid unit is never a separator, so it stays inside the field around it.
    const bool space = unit.valid && base::text::is_unicode_space(base::text::decode_utf8_at(line, at, unit.length));
    if (space && start != std::string_view::npos) {
      fields.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
    at += unit.length;
  }
  // A field that runs to the end of the line has no closing space, so it is added here. For
  // example, "Mem: 7950 1200" gives "Mem:", "7950" and "1200".
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

// Accepts an optional '+' followed by decimal digits. Any other character, an empty text, or a
// value past 2^64−1 gives 0, so "12a" gives 0.
std::uint64_t unsigned_or_zero(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: value*10+digit must not exceed the maximum, so value may be at
    // most (max − digit)/10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

ipc::WslResourceUsage parse_resource_usage(std::string_view report) {
  // These defaults are what the parse answers when a section or column is absent.
  ipc::WslResourceUsage usage{.disk_total = "0", .disk_used = "0", .disk_usage_percent = "0%"};
  auto section = Section::None;
  bool disk_header_seen = false;
  for (auto raw : split_output_lines(report)) {
    const auto line = base::text::trim_unicode_space(raw);
    if (line == "===MEM===") {
      section = Section::Memory;
      continue;
    }
    if (line == "===DISK===") {
      section = Section::Disk;
      // Each disk marker resets the flag, so df's column-title line is skipped and the line after
      // it is read.
      disk_header_seen = false;
      continue;
    }
    if (line == "===PS===") {
      section = Section::Processes;
      continue;
    }
    const auto fields = fields_of(line);
    switch (section) {
      case Section::None: break;
      case Section::Memory:
        if (!line.starts_with("Mem:")) break;
        // In the Mem: row of `free -m`, the second and third fields are total and used in MiB. A
        // short row gives 0.
        usage.memory_total_mb = fields.size() >= 2 ? unsigned_or_zero(fields[1]) : 0;
        usage.memory_used_mb = fields.size() >= 3 ? unsigned_or_zero(fields[2]) : 0;
        break;
      case Section::Disk:
        if (!disk_header_seen) {
          disk_header_seen = true;
          break;
        }
        // df columns are filesystem, size, used, available, use% and mount. Sizes stay as printed,
        // such as "251G". A later line in this section overwrites these values.
        usage.disk_total = fields.size() > 1 ? std::string(fields[1]) : "0";
        usage.disk_used = fields.size() > 2 ? std::string(fields[2]) : "0";
        usage.disk_usage_percent = fields.size() > 4 ? std::string(fields[4]) : "0%";
        break;
      case Section::Processes:
        // Only command, pid and rss are taken, in that order. A line with fewer than three fields
        // is dropped.
        if (fields.size() > 2) {
          usage.processes.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2])});
        }
        break;
    }
  }
  return usage;
}

boost::asio::awaitable<Result<ipc::WslResourceUsage>> resource_usage(WslRuntime runtime) {
  std::vector<std::string> args{"sh", "-c",
                                "echo '===MEM==='; free -m; echo '===DISK==='; df -h /; echo '===PS==='; ps -eo "
                                "comm,pid,rss --no-headers --sort=-rss | head -15"};
  auto report = co_await runtime.wsl_exec_with_timeout(std::move(args), kDistroCommandTimeout);
  if (!report) co_return std::unexpected(std::move(report).error());
  // A command that ran but failed gives an empty report, which parses to the defaults. Only a
  // runner error is passed on.
  co_return parse_resource_usage(*report ? std::string_view(**report) : std::string_view());
}

boost::asio::awaitable<Result<ipc::WslResourceUsage>> WslRuntime::resources() const { return resource_usage(*this); }

}  // namespace kestrelyn::wsl
