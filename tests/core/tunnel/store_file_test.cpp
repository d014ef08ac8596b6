/*
 * Checks the tunnel store. parse_entries reads a JSON array whose rows are objects or positional
 * arrays, fills in defaults for older rows, and rejects the whole file if any row is bad.
 * write_entries_to_path and read_entries_from_path round-trip sorted rows through an owner-only
 * file, and write no file at all when there are no rows. set_corrupt_file_aside moves an
 * unreadable file out of the way. Two path helpers decide whether a process's executable or
 * command line is the recorded cloudflared. Each case starts from entry or kRow and changes one
 * field.
 */
#include "core/tunnel/store_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::tunnel {
namespace {

namespace fs = std::filesystem;

// Positional init: the nullopt is the container name and 80 the container port; the url,
// cloudflared path and created time are fixed, so rows differ only in host, container, ip, host
// port and pid.
TunnelStoreEntry entry(std::string host, std::string container, std::string ip, std::uint16_t port,
                       std::uint32_t pid = 4242) {
  return {std::move(host), std::move(container), std::nullopt, std::move(ip), port, 80,
          "https://a-b.trycloudflare.com", pid, "/data/bin/cloudflared", "2024-05-01T10:00:00+00:00"};
}

// A complete row with every key, in the order the writer uses; the cases remove or alter one key
// at a time.
constexpr std::string_view kRow =
    R"({"hostId":"h","containerId":"c","containerName":"web","hostIp":"127.0.0.1","hostPort":8080,)"
    R"("containerPort":80,"url":"https://x.trycloudflare.com","pid":77,"cloudflaredPath":"/bin/cf","createdAt":"t"})";

// Drops one key and serializes again, giving a row that lacks that field.
std::string row_without(std::string_view key) {
  auto value = ipc::Json::parse(kRow);
  value.erase(std::string(key));
  return value.dump();
}

struct RowCase {
  const char* name;
  std::string text;
  // The host id the row ends up with, or the start of the reader's message.
  std::optional<std::string> host_id;
  std::string error;
};

TEST(TunnelStoreRows, EachRowIsReadOrRejectsTheWholeFile) {
  const std::string legacy_local = row_without("hostId");
  auto with_client = ipc::Json::parse(legacy_local);
  // A legacy dockerClient is a one-key object naming the variant, holding an id and an endpoint;
  // the host id becomes "id:endpoint", such as "local:/var/run/docker.sock".
  with_client["dockerClient"] = {{"Local", {"local", "/var/run/docker.sock"}}};
  auto both = ipc::Json::parse(kRow);
  // This row has a valid hostId but a bad dockerClient, and it still fails, so the legacy field is
  // checked even when hostId is present.
  both["dockerClient"] = {{"Bogus", 1}};
  auto tcp = ipc::Json::parse(legacy_local);
  tcp["dockerClient"] = {{"Tcp", {"box", "http://10.0.0.5:2375"}}};
  auto null_host = ipc::Json::parse(kRow);
  null_host["hostId"] = nullptr;
  auto extra = ipc::Json::parse(kRow);
  extra["futureField"] = {{"nested", {1, 2}}};
  auto wide = ipc::Json::parse(kRow);
  // 65536 is one past the uint16 range and -1 is below it; both are invalid values, while port 0
  // is accepted.
  wide["hostPort"] = 65536;
  auto negative = ipc::Json::parse(kRow);
  negative["hostPort"] = -1;
  auto zero = ipc::Json::parse(kRow);
  zero["hostPort"] = 0;
  // With url and pid both removed, the error names url, the field that comes first.
  auto no_url_no_pid = ipc::Json::parse(kRow);
  no_url_no_pid.erase("url");
  no_url_no_pid.erase("pid");

  // A missing or null hostId reads as "LOCALHOST"; unknown keys and a missing createdAt are
  // accepted. The duplicate row puts a second url in front of kRow by cutting off kRow's opening
  // brace. The positional form needs all eleven elements, and here the last two are null.
  const std::vector<RowCase> cases = {
      {"a written row", std::string(kRow), "h", ""},
      {"legacy row without host", legacy_local, "LOCALHOST", ""},
      {"null host id", null_host.dump(), "LOCALHOST", ""},
      {"legacy local endpoint", with_client.dump(), "local:/var/run/docker.sock", ""},
      {"legacy tcp endpoint", tcp.dump(), "box:http://10.0.0.5:2375", ""},
      {"host id kept but a broken endpoint fails", both.dump(), std::nullopt, "read tunnel persistence: "},
      {"unknown keys are skipped", extra.dump(), "h", ""},
      {"no createdAt", row_without("createdAt"), "h", ""},
      {"port 0", zero.dump(), "h", ""},
      {"missing pid", row_without("pid"), std::nullopt, "read tunnel persistence: missing field `pid`"},
      {"first missing in order", no_url_no_pid.dump(), std::nullopt, "read tunnel persistence: missing field `url`"},
      {"duplicate url", R"({"url":"a",)" + std::string(kRow).substr(1), std::nullopt,
       "read tunnel persistence: duplicate field `url`"},
      {"port above range", wide.dump(), std::nullopt, "read tunnel persistence: invalid value"},
      {"negative port", negative.dump(), std::nullopt, "read tunnel persistence: invalid value"},
      {"positional form", R"(["h","c",null,"127.0.0.1",1,2,"u",3,"/p",null,null])", "h", ""},
      {"positional form too short", R"(["h","c",null,"127.0.0.1",1,2,"u",3,"/p",null])", std::nullopt,
       "read tunnel persistence: invalid length 10, expected struct RawTunnelStoreEntry with 11 elements"},
      {"a string row", R"("row")", std::nullopt,
       "read tunnel persistence: invalid type: string \"row\", expected struct RawTunnelStoreEntry"},
  };
  for (const auto& c : cases) {
    // Each row is wrapped alone in an array, so one bad row fails the whole read.
    auto read = parse_entries("[" + c.text + "]");
    if (c.host_id) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().text;
      ASSERT_EQ(read->size(), 1u) << c.name;
      EXPECT_EQ(read->front().host_id, *c.host_id) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().kind, error::CoreErrorKind::Other) << c.name;
      // Only the start of the message is fixed, because the rest of some messages is open.
      EXPECT_TRUE(read.error().text.starts_with(c.error)) << c.name << ": " << read.error().text;
    }
  }
  // A row written without createdAt reads back with an empty created_at.
  auto old = parse_entries("[" + row_without("createdAt") + "]");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->front().created_at, "");
  // Text that is only whitespace reads as no rows instead of an error.
  EXPECT_TRUE(parse_entries(" \n\t")->empty());
}

TEST(TunnelStoreFile, WritesSortedOwnerOnlyRowsAndReadsThemBack) {
  test::TempDir dir;
  // The state directory does not exist yet, and the write still succeeds.
  const auto path = dir / "state" / "tunnels.daemon.json";
  // The rows are given unsorted; they are written with host id first and port later, so they come
  // out as a/8000, a/9001, b/9000.
  std::vector<TunnelStoreEntry> rows = {entry("b", "c", "127.0.0.1", 9000), entry("a", "c", "127.0.0.1", 9001),
                                        entry("a", "c", "127.0.0.1", 8000)};
  rows[0].container_name = "web";
  ASSERT_TRUE(test::run_awaitable(write_entries_to_path(path, rows)));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The permission bits are exactly 0600, read and write for the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto text = test::read_file(path);
  // The text is pretty-printed with a two-space indent, keys in field order, and an absent
  // container name written as null.
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"hostId\": \"a\",\n    \"containerId\": \"c\",\n    \"containerName\": null,\n"
                               "    \"hostIp\": \"127.0.0.1\",\n    \"hostPort\": 8000,\n"))
      << text;
  // No newline follows the closing bracket.
  EXPECT_TRUE(text.ends_with("}\n]")) << text;
  auto back = test::run_awaitable(read_entries_from_path(path));
  ASSERT_TRUE(back);
  const std::vector<std::uint16_t> ports = {(*back)[0].host_port, (*back)[1].host_port, (*back)[2].host_port};
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{8000, 9001, 9000}));
  // The "b" row comes back last, with its container name unchanged.
  EXPECT_EQ((*back)[2], rows[0]);
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);

  // No tunnels: no file, never "[]"; and again with nothing there.
  ASSERT_TRUE(test::run_awaitable(write_entries_to_path(path, {})));
  EXPECT_FALSE(fs::exists(path));
  // A second empty write, with no file there, also succeeds and leaves nothing behind.
  ASSERT_TRUE(test::run_awaitable(write_entries_to_path(path, {})));
  EXPECT_FALSE(fs::exists(path));
  // A missing file reads as no rows.
  auto none = test::run_awaitable(read_entries_from_path(path));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The text is cut at every length from zero up to one short of full. No prefix may throw or return
// some of the rows, and every failure carries the reader's prefix.
TEST(TunnelStoreFile, EveryTruncationReadsOrFailsCleanly) {
  // The host ips "" and "::" check that empty and IPv6 strings survive the round trip.
  std::vector<TunnelStoreEntry> rows = {entry("LOCALHOST", "c1", "", 8080), entry("LOCALHOST", "c2", "::", 9090)};
  const auto text = ipc::to_pretty(rows);
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    auto read = parse_entries(std::string_view(text).substr(0, cut));
    if (read) {
      EXPECT_TRUE(read->empty()) << cut;  // only the blank prefix reads
    } else {
      EXPECT_TRUE(read.error().text.starts_with("read tunnel persistence: ")) << cut;
    }
  }
  auto whole = parse_entries(text);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, rows);
}

// A byte that is not valid UTF-8 fails as Io, unlike a malformed row, which fails as Other.
// set_corrupt_file_aside renames the file to a name starting with "tunnels.daemon.json.corrupt-"
// and returns the new path, with its bytes untouched.
TEST(TunnelStoreFile, TextThatIsNotUtf8IsAnIoErrorAndACorruptFileGoesAside) {
  test::TempDir dir;
  const auto path = test::write_file(dir / "tunnels.daemon.json", "[\xff]");
  auto read = test::run_awaitable(read_entries_from_path(path));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, error::CoreErrorKind::Io);
  auto aside = set_corrupt_file_aside(path);
  ASSERT_TRUE(aside);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(aside->filename().string().starts_with("tunnels.daemon.json.corrupt-")) << *aside;
  EXPECT_EQ(test::read_file(*aside), "[\xff]");
}

// The actual path matches if it resolves to the same file, so a symlink counts. It also matches if
// it only adds the " (deleted)" suffix, or if its components equal the expected ones after doubled
// slashes, "." and a trailing slash are dropped. ".." is not folded, and case or extra characters
// make it differ.
TEST(TunnelProcessPaths, ExecutablesCompareByComponentsOrCanonically) {
  test::TempDir dir;
  const auto real = test::write_file(dir / "cloudflared", "x");
  fs::create_symlink(real, dir / "link");
  struct Case {
    std::string actual;
    fs::path expected;
    bool match;
  };
  const std::vector<Case> cases = {
      {real.string(), real, true},
      {(dir / "link").string(), real, true},
      {real.string() + " (deleted)", real, true},
      {"/opt//tools/cloudflared/", "/opt/tools/cloudflared", true},
      {"/opt/./tools/cloudflared", "/opt/tools/cloudflared", true},
      {"/opt/tools/../tools/cloudflared", "/opt/tools/cloudflared", false},
      {"/opt/tools/Cloudflared", "/opt/tools/cloudflared", false},
      {"/opt/tools/cloudflared2", "/opt/tools/cloudflared", false},
      {(dir / "other").string(), real, false},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_paths_match(c.actual, c.expected), c.match) << c.actual;
}

// The command must start with the exact path, followed by its end or by a space, tab, carriage
// return or form feed. A vertical tab does not separate, and a longer name, a leading space or an
// empty command never match.
TEST(TunnelProcessPaths, ACommandLineMustStartTheExpectedPath) {
  const fs::path expected = "/opt/tools/cloudflared";
  const std::pair<std::string, bool> cases[] = {
      {"/opt/tools/cloudflared tunnel --url http://localhost:8080", true},
      {"/opt/tools/cloudflared", true},
      {"/opt/tools/cloudflared\ttunnel", true},
      {"/opt/tools/cloudflared\rx", true},
      {"/opt/tools/cloudflared\fx", true},
      {"/opt/tools/cloudflared\vx", false},
      {"/opt/tools/cloudflared2 tunnel", false},
      {" /opt/tools/cloudflared", false},
      {"", false},
  };
  for (const auto& [command, match] : cases) EXPECT_EQ(command_invokes_expected_path(command, expected), match) << command;
}

}  // namespace
}  // namespace kestrelyn::tunnel
