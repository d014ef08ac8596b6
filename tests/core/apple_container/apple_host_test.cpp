// The engine families on a host served by Apple's `container` tool, with the tests' stand-in
// for the tool: the argument vectors each procedure runs, the records it answers, and the
// refusals that run nothing.

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/backend_host/requests/container.hpp"
#include "core/backend_host/requests/image.hpp"
#include "core/backend_host/requests/network.hpp"
#include "core/backend_host/requests/system.hpp"
#include "core/backend_host/requests/volume.hpp"
#include "core/container/dispatch.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/image/dispatch.hpp"
#include "core/network/dispatch.hpp"
#include "core/system/dispatch.hpp"
#include "core/volume/dispatch.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fake_container.hpp"

namespace kestrelyn::apple_container {
namespace {

using backend_host::ContainerDispatch;
using backend_host::DispatchErrorKind;
using backend_host::DispatchResult;
using backend_host::ImageDispatch;
using backend_host::NetworkDispatch;
using backend_host::SystemDispatch;
using backend_host::VolumeDispatch;
using ipc::Json;
using test::FakeContainerTool;
using test::ToolArgs;

// Shared argument vectors, used both to script the fake's answers and to check the recorded calls.
const ToolArgs kImageList{"image", "list", "--format", "json"};
const ToolArgs kSystemDf{"system", "df", "--format", "json"};

class AppleHostFamilies : public ::testing::Test {
 protected:
  // Makes this fake the tool for the process before the host context is built, and the engine
  // handle is pointed at the fake's executable.
  void SetUp() override {
    fake_.use_in_this_process();
    host_ = std::make_shared<host_resolver::ResolvedHostContext>();
    host_->host_id = "LOCALHOST";
    // Both the client and the engine name the Apple tool, so each dispatcher takes its Apple
    // branch.
    host_->client = state::DockerClient{state::DockerClient::AppleContainer{"LOCALHOST"}};
    host_->engine = engine::EngineHandle{cli::AppleContainerCli::at(FakeContainerTool::executable())};
  }

  // One overload per family, each running that family's dispatcher to completion on the shared
  // host with a default third argument.
  DispatchResult run(ContainerDispatch request) {
    return test::run_awaitable(container::dispatch_container(host_, std::move(request), {}));
  }
  DispatchResult run(ImageDispatch request) {
    return test::run_awaitable(image::dispatch_image(host_, std::move(request), {}));
  }
  DispatchResult run(VolumeDispatch request) {
    return test::run_awaitable(volume::dispatch_volume(host_, std::move(request), {}));
  }
  DispatchResult run(NetworkDispatch request) {
    return test::run_awaitable(network::dispatch_network(host_, std::move(request), {}));
  }
  DispatchResult run(SystemDispatch request) {
    return test::run_awaitable(system::dispatch_system(host_, std::move(request), {}));
  }

  // The error's status class and text, or the answer's JSON text.
  static std::string outcome(const DispatchResult& result) {
    if (result) return result->dump();
    const auto& error = result.error();
    return (error.kind == DispatchErrorKind::BadRequest ? "400 " : "500 ") + describe(error);
  }

  // Scripted answers and the record of calls, fresh for each test.
  FakeContainerTool fake_;
  backend_host::HostContext host_;
};

TEST_F(AppleHostFamilies, RefusalsRunNothing) {
  struct Case {
    std::function<DispatchResult()> call;
    std::string outcome;
  };
  // Operations the Apple tool lacks fail with a 500 naming family and operation. Log fetching is
  // the exception: it asks for a Docker engine instead.
  const std::vector<Case> cases = {
      {[&] { return run(ContainerDispatch{ContainerDispatch::Rename{{"web", "db"}}}); },
       "500 apple container does not support container::rename"},
      {[&] { return run(ContainerDispatch{ContainerDispatch::Pause{{"web"}}}); },
       "500 apple container does not support container::pause"},
      {[&] { return run(ContainerDispatch{ContainerDispatch::Unpause{{"web"}}}); },
       "500 apple container does not support container::unpause"},
      {[&] { return run(ContainerDispatch{ContainerDispatch::Commit{{"web", {}}}}); },
       "500 apple container does not support container::commit"},
      {[&] { return run(ContainerDispatch{ContainerDispatch::FetchLogs{{"web"}}}); },
       "500 this operation requires a Docker engine"},
      {[&] { return run(ImageDispatch{ImageDispatch::History{{"alpine"}}}); },
       "500 apple container does not support image::history"},
      {[&] { return run(ImageDispatch{ImageDispatch::Search{{"alpine"}}}); },
       "500 apple container does not support image::search"},
      {[&] { return run(NetworkDispatch{NetworkDispatch::Connect{{"n", {}}}}); },
       "500 apple container does not support network::connect"},
      {[&] { return run(NetworkDispatch{NetworkDispatch::Disconnect{{"n", {}}}}); },
       "500 apple container does not support network::disconnect"},
      {[&] { return run(SystemDispatch{SystemDispatch::Df{}}); }, "500 apple container does not support system::df"},
      {[&] { return run(SystemDispatch{SystemDispatch::Prune{{}}}); },
       "500 apple container does not support system::prune"},
      // Values the tool would read as options never reach it.
      {[&] { return run(ContainerDispatch{ContainerDispatch::Start{{"--rm"}}}); },
       "400 bad request: invalid param: name must not start with \"-\""},
      {[&] { return run(ContainerDispatch{ContainerDispatch::Stop{{"-web", 3}}}); },
       "400 bad request: invalid param: name must not start with \"-\""},
      {[&] { return run(ImageDispatch{ImageDispatch::Tag{{"alpine", "-r", std::nullopt}}}); },
       "400 bad request: invalid param: repo must not start with \"-\""},
      {[&] { return run(VolumeDispatch{VolumeDispatch::Remove{{"-all", std::nullopt}}}); },
       "400 bad request: invalid param: name must not start with \"-\""},
      {[&] { return run(NetworkDispatch{NetworkDispatch::Remove{{"--all"}}}); },
       "400 bad request: invalid param: id must not start with \"-\""},
      {[&] {
         // A create body without "Image" is refused. One whose "Image" is not a string fails while
         // its type is read.
         return run(ContainerDispatch{ContainerDispatch::Create{{{"", std::nullopt}, Json{{"Cmd", {"sh"}}}}}});
       },
       "400 bad request: invalid param: container create requires an image"},
      {[&] { return run(ContainerDispatch{ContainerDispatch::Create{{{"", std::nullopt}, Json{{"Image", 5}}}}}); },
       "400 bad request: invalid param: invalid type: integer `5`, expected a string"},
  };
  // Every lambda captures the fixture, so all of them dispatch against the same host and fake.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.call()), c.outcome);
  // No recorded call shows that every refusal happened before any command ran.
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(AppleHostFamilies, ContainerProceduresRunTheirCommands) {
  // The recorded listing holds three containers, the first named web.
  const auto list = FakeContainerTool::recorded("container_list.json");
  fake_.answer({"list", "--format", "json"}, list);
  // The --all variant needs its own answer, since answers are matched on the whole argument
  // vector.
  fake_.answer({"list", "--format", "json", "--all"}, "[]");
  fake_.answer({"inspect", "gone"}, "[]");
  // Without a name, the Id is the tool's output with surrounding whitespace trimmed: "  3f2a\n"
  // gives "3f2a".
  fake_.answer({"create", "alpine"}, "  3f2a\n");
  // With a name, the Id is the name and this output is ignored.
  fake_.answer({"create", "--name", "web", "-e", "A=1", "nginx"}, "whatever the tool says\n");
  fake_.answer({"start", "web"}, "web\n");
  // Exit code 1 with a not-found message on standard error.
  fake_.answer({"start", "ghost"}, "", 1, "Error: container Not Found: ghost\n");
  fake_.answer({"stop", "--time", "10", "web"}, "");
  fake_.answer({"stop", "--time", "-1", "web"}, "");
  fake_.answer({"stop", "web"}, "");
  fake_.answer({"delete", "--force", "web"}, "");
  fake_.answer({"delete", "web"}, "");

  auto listed = run(ContainerDispatch{ContainerDispatch::List{{}}});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["Names"], Json::array({"web"}));
  ipc::ListContainersParams all;
  all.all = true;
  all.limit = ipc::Isize{1};
  // all adds --all; the limit of 1 does not show in the arguments.
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::List{all}})), "[]");
  // An empty array from inspect is reported as not found.
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::InspectConfig{{"gone"}}})),
            "500 not found: container not found: gone");
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Create{{{"", std::nullopt}, Json{{"Image", "alpine"}}}}})),
            R"({"Id":"3f2a","Warnings":[]})");
  EXPECT_EQ(outcome(run(ContainerDispatch{
                ContainerDispatch::Create{{{"web", std::nullopt}, Json{{"Image", "nginx"}, {"Env", {"A=1"}}}}}})),
            R"({"Id":"web","Warnings":[]})");
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Start{{"web"}}})), "null");
  // The error carries the command line, the exit code and the tool's standard error verbatim,
  // trailing newline included.
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Start{{"ghost"}}})),
            "500 not found: `container start ghost` failed (code Some(1)): Error: container Not Found: ghost\n");
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Stop{{"web", 10}}})), "null");
  // A negative timeout is passed through as written; an absent one drops --time entirely.
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Stop{{"web", -1}}})), "null");
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Stop{{"web", std::nullopt}}})), "null");
  // Of these option flags, only the second changes the arguments: true adds --force, false leaves
  // a plain delete.
  ipc::RemoveContainerParams forced{"web", ipc::RemoveContainerOptions{true, true, std::nullopt}};
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Remove{forced}})), "null");
  ipc::RemoveContainerParams volumes_only{"web", ipc::RemoveContainerOptions{true, false, std::nullopt}};
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Remove{volumes_only}})), "null");

  // Each procedure above ran exactly one command, in the order it was called.
  EXPECT_EQ(fake_.calls(), (std::vector<ToolArgs>{
                               {"list", "--format", "json"},
                               {"list", "--format", "json", "--all"},
                               {"inspect", "gone"},
                               {"create", "alpine"},
                               {"create", "--name", "web", "-e", "A=1", "nginx"},
                               {"start", "web"},
                               {"start", "ghost"},
                               {"stop", "--time", "10", "web"},
                               {"stop", "--time", "-1", "web"},
                               {"stop", "web"},
                               {"delete", "--force", "web"},
                               {"delete", "web"},
                           }));
}

TEST_F(AppleHostFamilies, RestartStartsOnlyAfterTheStop) {
  fake_.answer({"stop", "--time", "5", "web"}, "");
  fake_.answer({"start", "web"}, "");
  fake_.answer({"stop", "db"}, "", 1, "XPC connection error\n");
  ipc::RestartContainerParams web{"web", ipc::Isize{5}};
  // The restart's timeout is handed to the stop as --time 5.
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Restart{web}})), "null");
  ipc::RestartContainerParams db{"db", std::nullopt};
  // The stop's XPC connection error is reported as the service not running, and no start follows
  // it.
  EXPECT_EQ(outcome(run(ContainerDispatch{ContainerDispatch::Restart{db}})),
            "500 apple container service is not running (run `container system start`)");
  EXPECT_EQ(fake_.calls(), (std::vector<ToolArgs>{{"stop", "--time", "5", "web"}, {"start", "web"}, {"stop", "db"}}));
}

TEST_F(AppleHostFamilies, ImageProceduresResolveReferencesFirst) {
  const auto images = FakeContainerTool::recorded("image_list.json");
  fake_.answer(kImageList, images);
  // Inspect is answered with the whole listing. What gets inspected is the full reference the
  // short id resolved to, not the id itself.
  fake_.answer({"image", "inspect", "docker.io/library/alpine:3.20"}, images);
  fake_.answer({"image", "inspect", "ffffffffffff"}, "[]");
  fake_.answer({"image", "delete", "--force", "registry.local/web:1.4"}, "");
  fake_.answer({"image", "delete", "alpine"}, "");
  fake_.answer({"image", "tag", "alpine", "mine"}, "");
  fake_.answer({"image", "save", "--output", "/tmp/out dir/a.tar", "docker.io/library/alpine:3.20"}, "");
  fake_.answer({"image", "load", "--input", "/tmp/a.tar"}, "");

  auto listed = run(ImageDispatch{ImageDispatch::List{}});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  auto inspected = run(ImageDispatch{ImageDispatch::Inspect{{"b89d9c93e9ed"}}});
  ASSERT_TRUE(inspected.has_value()) << outcome(inspected);
  EXPECT_EQ((*inspected)["Os"], "linux");
  // An id matching no listed image is passed to inspect unchanged, and the empty answer makes it
  // not found.
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Inspect{{"ffffffffffff"}}})),
            "500 not found: image not found: ffffffffffff");
  // The forced removal resolves the id to a reference and deletes that with --force. The name
  // removal deletes the name directly, and its second flag adds nothing.
  ipc::RemoveImageParams forced{"0123456789ab", ipc::RemoveImageOptions{true, std::nullopt}};
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Remove{forced}})), "null");
  ipc::RemoveImageParams noprune{"alpine", ipc::RemoveImageOptions{std::nullopt, true}};
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Remove{noprune}})), "null");
  // An empty tag string adds nothing to the arguments.
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Tag{{"alpine", "mine", ""}}})), "null");
  // The export resolves the id and saves to the path as one argument, space included. Its answer
  // is built here rather than taken from tool output.
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Export{{"b89d9c93e9ed", "/tmp/out dir/a.tar"}}})),
            R"({"file_path":"/tmp/out dir/a.tar","message":"Image exported successfully to /tmp/out dir/a.tar","success":true})");
  // The import's flag adds nothing; only --input and the path are passed.
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Import{{"/tmp/a.tar", true}}})), "null");

  // A name starts no list; a digest or short id lists once, then names the image.
  EXPECT_EQ(fake_.calls(), (std::vector<ToolArgs>{
                               kImageList,
                               kImageList,
                               {"image", "inspect", "docker.io/library/alpine:3.20"},
                               kImageList,
                               {"image", "inspect", "ffffffffffff"},
                               kImageList,
                               {"image", "delete", "--force", "registry.local/web:1.4"},
                               {"image", "delete", "alpine"},
                               {"image", "tag", "alpine", "mine"},
                               kImageList,
                               {"image", "save", "--output", "/tmp/out dir/a.tar", "docker.io/library/alpine:3.20"},
                               {"image", "load", "--input", "/tmp/a.tar"},
                           }));
}

TEST_F(AppleHostFamilies, ImagePruneMeasuresBeforeAndAfter) {
  // Two answers for the same arguments: the test relies on the fake handing them out in turn, the
  // state before the prune first and then the state after.
  fake_.answer(kSystemDf, FakeContainerTool::recorded("system_df.json"));
  fake_.answer(kSystemDf, FakeContainerTool::recorded("system_df_after_prune.json"));
  fake_.answer(kImageList, FakeContainerTool::recorded("image_list.json"));
  fake_.answer(kImageList, FakeContainerTool::recorded("image_list_after_prune.json"));
  fake_.answer({"image", "prune", "--all"}, "");
  // A dangling filter of "false" asks to prune all images, hence --all.
  ipc::PruneImagesParams all{ipc::PruneImagesOptions{std::map<std::string, std::vector<std::string>>{
      {"dangling", {"false"}}}}};
  // The prune itself prints nothing, so the deleted ids and reclaimed space come from comparing
  // the measures taken before and after.
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Prune{all}})),
            R"({"images_deleted":["sha256:0123456789ab0000000000000000000000000000000000000000000000000000",)"
            R"("sha256:0123456789abffffffffffffffffffffffffffffffffffffffffffffffffffff"],"space_reclaimed":1375627})");
  // Five calls: two measures, the prune, then two more measures.
  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 5u);
  // The two measures of each side run side by side, in either order.
  EXPECT_EQ(std::set<ToolArgs>(calls.begin(), calls.begin() + 2), (std::set<ToolArgs>{kSystemDf, kImageList}));
  // The prune runs only after both first measures and before either second one.
  EXPECT_EQ(calls[2], (ToolArgs{"image", "prune", "--all"}));
  EXPECT_EQ(std::set<ToolArgs>(calls.begin() + 3, calls.end()), (std::set<ToolArgs>{kSystemDf, kImageList}));
}

TEST_F(AppleHostFamilies, AFailedMeasurePrunesNothing) {
  // The df measure fails while the image list succeeds.
  fake_.answer(kSystemDf, "", 1, "Error: internal\n");
  fake_.answer(kImageList, "[]");
  // The failing measure's error is returned as is, with its command line and standard error.
  EXPECT_EQ(outcome(run(ImageDispatch{ImageDispatch::Prune{{}}})),
            "500 `container system df --format json` failed (code Some(1)): Error: internal\n");
  // Because the measures come first, the failure ends the procedure before any prune call,
  // whichever measure finished first.
  for (const auto& call : fake_.calls()) EXPECT_NE(call, (ToolArgs{"image", "prune"}));
}

TEST_F(AppleHostFamilies, VolumeProcedures) {
  fake_.answer({"volume", "list", "--format", "json"}, FakeContainerTool::recorded("volume_list.json"));
  fake_.answer({"volume", "inspect", "none"}, "[]");
  // Labels come before options and the name comes last; the requested nfs driver is not passed.
  fake_.answer({"volume", "create", "--label", "a=1", "--opt", "size=1G", "data"}, "data\n");
  // After creating, the volume is inspected to build the answer.
  fake_.answer({"volume", "inspect", "data"}, FakeContainerTool::recorded("volume_list.json"));
  fake_.answer({"volume", "delete", "data"}, "");
  fake_.answer({"volume", "prune"}, "old\ncache\n", 0, "Reclaimed 1.5 GB in disk space\n");

  auto listed = run(VolumeDispatch{VolumeDispatch::List{{}}});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_EQ(outcome(run(VolumeDispatch{VolumeDispatch::Inspect{{"none"}}})), "500 not found: volume not found: none");
  ipc::CreateVolumeParams create{"data", "nfs", std::map<std::string, std::string>{{"size", "1G"}},
                                 std::map<std::string, std::string>{{"a", "1"}}};
  auto created = run(VolumeDispatch{VolumeDispatch::Create{create}});
  ASSERT_TRUE(created.has_value()) << outcome(created);
  EXPECT_EQ((*created)["Name"], "data");
  // The answer reports local, not the requested nfs.
  EXPECT_EQ((*created)["Driver"], "local");
  // The config flag adds nothing to the delete.
  ipc::RemoveVolumeParams removal{"data", ipc::RemoveVolumeConfig{true}};
  EXPECT_EQ(outcome(run(VolumeDispatch{VolumeDispatch::Remove{removal}})), "null");
  // Names come one per line of standard output. The reclaimed space is read from standard error,
  // where 1.5 GB counts as 1.5 * 1000000000 = 1500000000 bytes.
  EXPECT_EQ(outcome(run(VolumeDispatch{VolumeDispatch::Prune{{}}})),
            R"({"space_reclaimed":1500000000,"volumes_deleted":["old","cache"]})");
  EXPECT_EQ(fake_.calls(), (std::vector<ToolArgs>{
                               {"volume", "list", "--format", "json"},
                               {"volume", "inspect", "none"},
                               {"volume", "create", "--label", "a=1", "--opt", "size=1G", "data"},
                               {"volume", "inspect", "data"},
                               {"volume", "delete", "data"},
                               {"volume", "prune"},
                           }));
}

TEST_F(AppleHostFamilies, AFailedVolumePruneReportsTheFailureNotTheNames) {
  // Exit code 2 with names on standard output: the exit code decides, and the names are dropped.
  fake_.answer({"volume", "prune"}, "old\n", 2, "Error: no such volume store\n");
  EXPECT_EQ(outcome(run(VolumeDispatch{VolumeDispatch::Prune{{}}})),
            "500 not found: `container volume prune` failed (code Some(2)): Error: no such volume store\n");
}

TEST_F(AppleHostFamilies, NetworkProcedures) {
  fake_.answer({"network", "list", "--format", "json"}, FakeContainerTool::recorded("network_list.json"));
  fake_.answer({"network", "inspect", "backend"}, FakeContainerTool::recorded("network_list.json"));
  fake_.answer({"network", "inspect", "nope"}, "[]");
  // Label, then --internal, then the name; the overlay driver is not passed.
  fake_.answer({"network", "create", "--label", "team=api", "--internal", "backend"}, "");
  fake_.answer({"network", "create", "plain"}, "");
  fake_.answer({"network", "delete", "backend"}, "");

  auto listed = run(NetworkDispatch{NetworkDispatch::List{{}}});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  auto inspected = run(NetworkDispatch{NetworkDispatch::Inspect{{"backend"}}});
  ASSERT_TRUE(inspected.has_value());
  EXPECT_EQ((*inspected)["Name"], "default");  // the first element the tool printed
  EXPECT_EQ(outcome(run(NetworkDispatch{NetworkDispatch::Inspect{{"nope"}}})), "500 not found: network not found: nope");
  ipc::CreateNetworkParams internal;
  internal.name = "backend";
  internal.internal = true;
  internal.driver = "overlay";
  internal.labels = std::map<std::string, std::string>{{"team", "api"}};
  // The answer uses the network's name as its Id, with an empty warning.
  EXPECT_EQ(outcome(run(NetworkDispatch{NetworkDispatch::Create{internal}})), R"({"Id":"backend","Warning":""})");
  ipc::CreateNetworkParams plain;
  plain.name = "plain";
  // internal false adds no flag, and no labels means no --label.
  plain.internal = false;
  EXPECT_EQ(outcome(run(NetworkDispatch{NetworkDispatch::Create{plain}})), R"({"Id":"plain","Warning":""})");
  EXPECT_EQ(outcome(run(NetworkDispatch{NetworkDispatch::Remove{{"backend"}}})), "null");
  EXPECT_EQ(fake_.calls(), (std::vector<ToolArgs>{
                               {"network", "list", "--format", "json"},
                               {"network", "inspect", "backend"},
                               {"network", "inspect", "nope"},
                               {"network", "create", "--label", "team=api", "--internal", "backend"},
                               {"network", "create", "plain"},
                               {"network", "delete", "backend"},
                           }));
}

TEST_F(AppleHostFamilies, InfoFromTheToolsVersion) {
  // Only the version number is picked out of this line.
  fake_.answer({"--version"}, "container CLI version 0.5.0 (build: release, commit: 1a2b3c)\n");
  // Architecture, name, OS type and operating system are fixed values; only ServerVersion comes
  // from the tool.
  EXPECT_EQ(outcome(run(SystemDispatch{SystemDispatch::Info{}})),
            R"({"Architecture":"arm64","Name":"apple-container","OSType":"linux","OperatingSystem":"macOS","ServerVersion":"0.5.0"})");
  // Made active after the fixture's fake, this one answers the next call.
  FakeContainerTool failing;
  failing.use_in_this_process();
  failing.answer({"--version"}, "", 1, "boom");
  // When the version command fails, Info still succeeds and only ServerVersion is left out.
  EXPECT_EQ(outcome(run(SystemDispatch{SystemDispatch::Info{}})),
            R"({"Architecture":"arm64","Name":"apple-container","OSType":"linux","OperatingSystem":"macOS"})");
}

}  // namespace
}  // namespace kestrelyn::apple_container
