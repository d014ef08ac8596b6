/*
 * Loads the desktop application's persist.json from a data directory and turns its "persist"
 * object into PersistedLocalSettings. read_settings_file fetches the bytes, settings_from_text
 * checks UTF-8, blankness and nesting depth before decoding, and local_settings_from_json maps the
 * members. LocalSettingsCache puts three checks in front of that path, from cheapest to dearest:
 * the watch's version number, then the file's stat stamp, then a comparison of the bytes. A full
 * decode runs only when all three fail. The cache's fields are guarded by one mutex and are always
 * cleared or set together after a read.
 */
#include "core/host_resolver/local_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/text/utf8.hpp"

namespace kestrelyn::host_resolver {

namespace {

using Json = nlohmann::json;

// Depth limit checked by the parser callback in settings_from_text; a deeper document is reported
// as an error instead of decoded.
constexpr int kMaxNesting = 128;

// One table serves both directions: connection_type_from_json scans it by name and
// local_connection_type_text scans it by value, so a new type needs only an entry here.
constexpr std::array kConnectionTypes = {
    std::pair{LocalConnectionType::Socket, std::string_view{"socket"}},
    std::pair{LocalConnectionType::Tcp, std::string_view{"tcp"}},
    std::pair{LocalConnectionType::Wsl2, std::string_view{"wsl2"}},
    std::pair{LocalConnectionType::AppleContainer, std::string_view{"apple-container"}},
    std::pair{LocalConnectionType::Colima, std::string_view{"colima"}},
    std::pair{LocalConnectionType::PodmanMachine, std::string_view{"podman-machine"}},
};

// Kind of a value for error texts; strings carry their content and every other kind prints its
// dump, e.g. 5 gives "number 5".
std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string \"" + value.get<std::string>() + "\"";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "number " + value.dump();
  }
}

// A string, or null standing for absent.
std::optional<std::string> optional_string(const Json& object, const char* key, std::string& error) {
  // Failure is signalled only through `error`: a wrong type also returns nullopt, so callers must
  // test `error` rather than the result.
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    error = "invalid type: " + type_name(*found) + ", expected a string for `" + key + "`";
    return std::nullopt;
  }
  return found->get<std::string>();
}

// Accepts "tcp" or the one-key map {"tcp": null}; a map with more keys or a non-null value is
// rejected. Returns error text, or nullopt on success, and writes `out` only on success.
std::optional<std::string> connection_type_from_json(const Json& value, LocalConnectionType& out) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    name = value.begin().key();
  } else {
    return "invalid type: " + type_name(value) + ", expected string or map for `localConnectionType`";
  }
  for (const auto& [type, text] : kConnectionTypes) {
    if (text == name) {
      out = type;
      return std::nullopt;
    }
  }
  return "unknown variant `" + name +
         "`, expected one of `socket`, `tcp`, `wsl2`, `apple-container`, `colima`, `podman-machine`";
}

// Slow path used after read_directly fails; it exists to give the system's message for why the
// file cannot be read.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  std::ostringstream contents;
  contents << file.rdbuf();
  if (file.bad()) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return contents.str();
}

}  // namespace

// Values missing from the table read as "socket".
std::string_view local_connection_type_text(LocalConnectionType type) {
  for (const auto& [candidate, text] : kConnectionTypes) {
    if (candidate == type) return text;
  }
  return "socket";
}

// Absent members keep their defaults and unknown members are ignored. Unlike the two string
// fields, a null localConnectionType is rejected rather than treated as absent.
std::expected<PersistedLocalSettings, std::string> local_settings_from_json(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected("invalid type: " + type_name(value) + ", expected struct PersistedLocalSettings");
  }
  PersistedLocalSettings settings;
  std::string error;
  settings.docker_socket_path = optional_string(value, "dockerSocketPath", error);
  // Checked after each call because optional_string reports failure only through `error`.
  if (!error.empty()) return std::unexpected(error);
  settings.tcp_address = optional_string(value, "tcpAddress", error);
  if (!error.empty()) return std::unexpected(error);
  if (auto found = value.find("localConnectionType"); found != value.end()) {
    if (auto failed = connection_type_from_json(*found, settings.local_connection_type)) {
      return std::unexpected(*failed);
    }
  }
  if (auto found = value.find("runtimePreference"); found != value.end()) {
    if (auto failed = runtime::runtime_preference_from_json(*found, settings.runtime_preference)) {
      return std::unexpected(*failed + " for `runtimePreference`");
    }
  }
  return settings;
}

namespace {

// The file's bytes; nothing when there is no file or it cannot even be looked at.
// The whole file through one descriptor; nothing when it cannot be opened.
std::optional<std::string> read_directly(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  // Reads until read returns 0 at end of file; the descriptor is closed on both end of file and
  // error before returning.
  while (true) {
    auto got = ::read(fd, chunk, sizeof chunk);
    // Interrupted reads are retried rather than treated as failure.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      if (got < 0) return std::nullopt;
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

std::expected<std::optional<std::string>, HostResolveError> read_settings_file(
    const std::filesystem::path& app_data_dir) {
  auto path = app_data_dir / "persist.json";
  // Read on every resolution, so the common case costs one open and one read; a file that
  // cannot be read that way takes the long road for the reason to give.
  if (auto text = read_directly(path)) return std::move(*text);
  std::error_code ec;
  // A file we cannot even look at is treated as no file.
  if (!std::filesystem::exists(path, ec) || ec) return std::nullopt;
  auto read = read_whole_file(path);
  // Any failure of the stream read becomes an Other error that carries the system message.
  if (!read) return std::unexpected(HostResolveError::other("read persist.json: " + read.error()));
  return std::move(*read);
}

std::expected<PersistedLocalSettings, HostResolveError> settings_from_text(const std::string& text) {
  // Invalid UTF-8 is rejected before parsing, so the parser only ever sees valid text.
  if (auto bad = base::text::utf8_error(text)) {
    return std::unexpected(HostResolveError::other("read persist.json: stream did not contain valid UTF-8 (" + *bad + ")"));
  }
  // An empty or whitespace-only file decodes to the defaults rather than to a parse error.
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return PersistedLocalSettings{};

  bool too_deep = false;
  // The callback sees each event with its depth. Once the limit is passed, too_deep stays set, so
  // every later value is discarded too; the flag then decides the outcome below.
  Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxNesting) too_deep = true;
    return !too_deep;
  };
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  Json document = Json::parse(text, guard, /*allow_exceptions=*/false);
  if (too_deep) {
    return std::unexpected(HostResolveError::other("parse persist.json: nesting deeper than 128 levels"));
  }
  if (document.is_discarded()) {
    // Parsed again for the reader's own description of the fault.
    try {
      std::ignore = Json::parse(text);
    } catch (const Json::exception& error) {
      return std::unexpected(HostResolveError::other(std::string("parse persist.json: ") + error.what()));
    }
    // Reached only if the second parse unexpectedly succeeds.
    return std::unexpected(HostResolveError::other("parse persist.json: invalid JSON"));
  }

  // A document that is not an object, or has no "persist" member, decodes as an empty object and
  // so gives the defaults, e.g. `[]` or `{"other":1}`.
  Json settings = Json::object();
  if (document.is_object()) {
    if (auto found = document.find("persist"); found != document.end()) settings = *found;
  }
  auto decoded = local_settings_from_json(settings);
  if (!decoded) return std::unexpected(HostResolveError::other("decode local settings: " + decoded.error()));
  return *decoded;
}

using Stamp = LocalSettingsCache::Stamp;

// A failed stat gives no stamp, so the cache cannot skip a read and reads the file again.
std::optional<Stamp> stamp_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  // Seconds and nanoseconds become one count, e.g. 2 s and 5 ns give 2000000005.
  auto ns = [](const timespec& at) { return static_cast<std::int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec; };
#if defined(__APPLE__)
  const auto& modified = status.st_mtimespec;
  const auto& changed = status.st_ctimespec;
#else
  const auto& modified = status.st_mtim;
  const auto& changed = status.st_ctim;
#endif
  return Stamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
               static_cast<std::int64_t>(status.st_size), ns(modified), ns(changed)};
}

// A rewrite within the same timestamp tick as the last one can leave every stamp field as it
// was; a file whose times lie further back than the coarsest tick (two seconds) cannot be
// rewritten without its times moving.
constexpr std::chrono::seconds kCoarsestTick{3};

// Both times must lie more than three seconds before `now`: at now = 100 s, a file changed at 98 s
// is not settled and one changed at 96 s is.
bool settled(const Stamp& stamp, std::chrono::system_clock::time_point now) {
  auto bound = std::chrono::duration_cast<std::chrono::nanoseconds>((now - kCoarsestTick).time_since_epoch()).count();
  return stamp.modified_ns < bound && stamp.changed_ns < bound;
}

}  // namespace

// Uncached form: no file means defaults, and every call reads and decodes again.
std::expected<PersistedLocalSettings, HostResolveError> read_local_settings(
    const std::filesystem::path& app_data_dir) {
  auto text = read_settings_file(app_data_dir);
  if (!text) return std::unexpected(std::move(text).error());
  if (!*text) return PersistedLocalSettings{};
  return settings_from_text(**text);
}

std::expected<PersistedLocalSettings, HostResolveError> LocalSettingsCache::read(
    const std::filesystem::path& app_data_dir, base::fs::PathWatch* watch) {
  auto path = app_data_dir / "persist.json";
  // Taken before any look, so a change after it moves the number.
  std::optional<std::uint64_t> seen;
  if (watch != nullptr) seen = watch->version(path);
  if (seen) {
    std::lock_guard lock(mutex_);
    // The watch number matches the one recorded at the last read, so the cached answer is returned
    // without even a stat. An empty `watched_` never equals a present `seen`.
    if (watched_ == seen) return answer_;
  }
  auto stamp = stamp_of(path);
  if (stamp) {
    std::lock_guard lock(mutex_);
    if (stamp_ && *stamp_ == *stamp) {
      // Records the current watch number, so the next call can return from the first check.
      watched_ = seen;
      return answer_;
    }
  }
  // Taken before the read: a change during it leaves a stamp that the next call finds stale.
  auto text = read_settings_file(app_data_dir);
  std::lock_guard lock(mutex_);
  // Both markers are cleared before any outcome, so a failed read leaves nothing for the next call
  // to reuse.
  stamp_.reset();
  watched_.reset();
  // A read error is returned but not stored in `answer_`, and with the markers cleared, the next
  // call reads again.
  if (!text) return std::unexpected(std::move(text).error());
  if (!*text) {
    // Cleared so that a file reappearing with any bytes is decoded afresh.
    text_.reset();
    answer_ = PersistedLocalSettings{};
    watched_ = seen;
    return answer_;
  }
  // Decoding runs only when the bytes differ. A decode error is cached with its text, so unchanged
  // faulty bytes return the same error without being parsed again.
  if (!text_ || *text_ != **text) {
    answer_ = settings_from_text(**text);
    text_ = std::move(**text);
  }
  // Only a settled stamp is kept; a recently written file is therefore stat'ed and read on every
  // call, though it is decoded only when its bytes change.
  if (stamp && settled(*stamp, now_())) stamp_ = stamp;
  watched_ = seen;
  return answer_;
}

}  // namespace kestrelyn::host_resolver
