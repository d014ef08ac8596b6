#include "daemon/runtime/discovery_file.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon/runtime/identity.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace ipc = kestrelyn::ipc;
namespace runtime = kestrelyn::runtime;
using kestrelyn::test::read_file;
using kestrelyn::test::TempDir;

namespace {

runtime::DaemonIdentity identity() {
  return {4242, "4242-1700000000000000000", "2023-11-14T22:13:20+00:00", std::string(64, 'a')};
}

}  // namespace

TEST(DiscoveryFile, IsPrettyOwnerOnlyAndCarriesTheRandomToken) {
  TempDir dir;
  auto path = dir / "daemon-ipc.json";
  ASSERT_TRUE(runtime::write_discovery_file(path, runtime::discovery_record(identity(), 50123)));
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"pid\": 4242,\n"
            "  \"port\": 50123,\n"
            "  \"token\": \"" + std::string(64, 'a') + "\",\n"
            "  \"startedAt\": \"2023-11-14T22:13:20+00:00\",\n"
            "  \"guiVersion\": \"6.0.0\",\n"
            "  \"serverVersion\": \"6.0.0\",\n"
            "  \"serverKind\": \"daemon\"\n"
            "}");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // Nothing but the file itself is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator{}), 1);
}

TEST(DiscoveryFile, RecreatesItsDirectoryAndDeletesQuietly) {
  TempDir dir;
  auto path = dir / "gone" / "daemon-ipc.json";
  ASSERT_TRUE(runtime::write_discovery_file(path, runtime::discovery_record(identity(), 1)));
  auto read = ipc::from_text<ipc::IpcDiscovery>(read_file(path));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->port, 1);
  runtime::delete_discovery_file(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  runtime::delete_discovery_file(path);
}

TEST(DaemonIdentity, TokensAreRandomAndLongEnough) {
  auto first = runtime::make_daemon_identity();
  auto second = runtime::make_daemon_identity();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bearer_token.size(), 64u);
  EXPECT_EQ(first->bearer_token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first->bearer_token, second->bearer_token);
  EXPECT_TRUE(first->instance_id.starts_with(std::to_string(::getpid()) + "-"));
  EXPECT_EQ(first->bearer_token.find(first->instance_id), std::string::npos);
  auto ping = runtime::ping_response(*first);
  EXPECT_EQ(ping.server_kind, "daemon");
  EXPECT_EQ(ping.pid, first->pid);
}
