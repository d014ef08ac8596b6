// What the volume, network, system, compose and image handlers send, seen from the daemon's
// side, and what they refuse before sending anything.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/commands/compose.hpp"
#include "cli/commands/events.hpp"
#include "cli/commands/image.hpp"
#include "cli/commands/network.hpp"
#include "cli/commands/system.hpp"
#include "cli/commands/volume.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace commands = kestrelyn::cli::commands;
namespace error = kestrelyn::cli::error;
using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;
using Result = std::expected<void, error::CliError>;
using Output = kestrelyn::cli::output::Output;

// One case: a label for failure messages, the handler call to run, the RPC it must target, and the
// exact body it must send.
struct Sent {
  const char* name;
  std::function<Result(Output&)> command;
  const char* rpc;
  std::string body;
};

// Each test gets a fresh environment and daemon. The discovery file is written before the test
// body runs, so every handler can locate the daemon.
class EngineFamilies : public ::testing::Test {
 protected:
  void SetUp() override { daemon_.write_discovery(environment_.data_dir()); }

  ClientEnvironment environment_;
  RecordingDaemon daemon_;
};

// Gives the expected form of a relative path that a handler resolves against the current
// directory.
std::string absolute(const char* relative) {
  return (std::filesystem::current_path() / relative).string();
}

// The cases run in order against one daemon, and each is judged only by the single request it
// adds.
TEST_F(EngineFamilies, RequestBodies) {
  // In the image tag cases, REPO is split at a colon only when that colon follows the last '/'.
  // "ux/other:v3" gives repo "ux/other" and tag "v3". "reg:5000/app" keeps its port colon in the
  // repo and sends a null tag. "reg:5000/app:1.2" gives tag "1.2". In image prune, "k=b=c" is
  // split at its first '=', so the value is "b=c".
  const Sent cases[] = {
      {"volume list", [](Output& o) { return commands::volume::list(o, std::nullopt, false); },
       "list_volumes", R"({"confirm":false,"params":{"filters":null}})"},
      {"volume create",
       [](Output& o) {
         // Driver options and labels are split at the first '=', so "o=x=y" keeps "x=y" as its
         // value. A repeated label key keeps its last value, a=2, and the keys come out sorted.
         return commands::volume::create(o, "v", std::nullopt, {"o=x=y"}, {"a=1", "b=x=y", "a=2"},
                                         std::nullopt, false);
       },
       "create_volume",
       R"({"confirm":false,"params":{"driver":null,"driverOpts":{"o":"x=y"},"labels":{"a":"2","b":"x=y"},"name":"v"}})"},
      {"volume create bare",
       [](Output& o) {
         // Empty option and label lists are sent as null rather than as empty objects.
         return commands::volume::create(o, "v", "local", {}, {}, std::nullopt, false);
       },
       "create_volume",
       R"({"confirm":false,"params":{"driver":"local","driverOpts":null,"labels":null,"name":"v"}})"},
      {"volume remove",
       [](Output& o) {
         return commands::volume::remove(o, "v", std::nullopt, std::nullopt, true, false);
       },
       "remove_volume", R"({"confirm":true,"params":{"name":"v","options":{"force":null}}})"},
      {"volume prune",
       [](Output& o) {
         // Filters gather their values per key in the order given, so "label" becomes ["a","b"],
         // and the keys are sorted in the body.
         return commands::volume::prune(o, {"label=a", "label=b", "dangling=true"}, std::nullopt,
                                        true, false);
       },
       "prune_volumes",
       R"({"confirm":true,"params":{"options":{"filters":{"dangling":["true"],"label":["a","b"]}}}})"},
      {"volume prune bare",
       [](Output& o) { return commands::volume::prune(o, {}, std::nullopt, true, false); },
       "prune_volumes", R"({"confirm":true,"params":{"options":{"filters":null}}})"},
      {"network create",
       [](Output& o) {
         // The first list holds the options and the second the labels. The repeated option key a
         // keeps 2, and the empty label list becomes null.
         return commands::network::create(o, "n", std::nullopt, std::nullopt, true, std::nullopt,
                                          std::nullopt, {"a=1", "a=2"}, {}, std::nullopt, false);
       },
       "create_network",
       R"({"confirm":false,"params":{"attachable":true,"driver":null,"enableIpv6":null,"ingress":null,"internal":null,"ipam":null,"labels":null,"name":"n","options":{"a":"2"}}})"},
      {"network connect",
       [](Output& o) { return commands::network::connect(o, "n", "c", std::nullopt, false); },
       "connect_container_to_network",
       R"({"confirm":false,"params":{"config":{"container":"c","endpointConfig":null},"id":"n"}})"},
      {"network disconnect",
       [](Output& o) {
         return commands::network::disconnect(o, "n", "c", true, std::nullopt, false);
       },
       "disconnect_container_from_network",
       R"({"confirm":false,"params":{"config":{"container":"c","force":true},"id":"n"}})"},
      {"network remove",
       [](Output& o) { return commands::network::remove(o, "n", std::nullopt, true, false); },
       "remove_network", R"({"confirm":true,"params":{"id":"n"}})"},
      {"system prune",
       [](Output& o) {
         // Prune flags left unset are sent as null; only buildCache is given here.
         return commands::system::prune(o, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        true, std::nullopt, true, false);
       },
       "system_prune",
       R"({"confirm":true,"params":{"buildCache":true,"containers":null,"images":null,"networks":null,"volumes":null}})"},
      {"system df", [](Output& o) { return commands::system::df(o, std::nullopt, false); },
       "system_df", R"({"confirm":false,"params":{}})"},
      {"compose up",
       [](Output& o) {
         // compose up sends dryRun as false, not null, when it is not given.
         return commands::compose::up(o, {.project_name = "p"}, std::nullopt, std::nullopt, false);
       },
       "compose_up",
       R"({"confirm":false,"params":{"configFiles":null,"detach":null,"dryRun":false,"envFile":null,"profile":null,"progress":null,"projectName":"p","workingDir":null}})"},
      {"compose stop",
       [](Output& o) {
         // The relative working directory is made absolute against the current directory.
         return commands::compose::stop(o, {.project_name = "p", .working_dir = "rel"}, "web",
                                        std::nullopt, false);
       },
       "compose_stop",
       R"({"confirm":false,"params":{"configFiles":null,"dryRun":false,"envFile":null,"profile":null,"progress":null,"projectName":"p","service":"web","workingDir":")" +
           absolute("rel") + R"("}})"},
      {"compose remove",
       [](Output& o) { return commands::compose::remove(o, "p", false, std::nullopt, true, false); },
       "compose_remove", R"({"confirm":true,"params":{"projectName":"p","removeVolumes":false}})"},
      {"image remove",
       [](Output& o) {
         // Both image remove flags are sent as booleans, including the false one.
         return commands::image::remove(o, "i", false, true, std::nullopt, true, false);
       },
       "remove_image",
       R"({"confirm":true,"params":{"image":"i","options":{"force":false,"noprune":true}}})"},
      {"image tag",
       [](Output& o) { return commands::image::tag(o, "i", "r", std::nullopt, std::nullopt, false); },
       "tag_image", R"({"confirm":false,"params":{"image":"i","repo":"r","tag":null}})"},
      {"image tag in the repo",
       [](Output& o) { return commands::image::tag(o, "i", "ux/other:v3", std::nullopt, std::nullopt, false); },
       "tag_image", R"({"confirm":false,"params":{"image":"i","repo":"ux/other","tag":"v3"}})"},
      {"image tag beside a registry port",
       [](Output& o) { return commands::image::tag(o, "i", "reg:5000/app", std::nullopt, std::nullopt, false); },
       "tag_image", R"({"confirm":false,"params":{"image":"i","repo":"reg:5000/app","tag":null}})"},
      {"image tag after a registry port",
       [](Output& o) { return commands::image::tag(o, "i", "reg:5000/app:1.2", std::nullopt, std::nullopt, false); },
       "tag_image", R"({"confirm":false,"params":{"image":"i","repo":"reg:5000/app","tag":"1.2"}})"},
      {"image tag option",
       [](Output& o) { return commands::image::tag(o, "i", "reg:5000/app", "v1", std::nullopt, false); },
       "tag_image", R"({"confirm":false,"params":{"image":"i","repo":"reg:5000/app","tag":"v1"}})"},
      {"image prune",
       [](Output& o) { return commands::image::prune(o, {"k=a", "k=b=c"}, std::nullopt, true, false); },
       "prune_images", R"({"confirm":true,"params":{"options":{"filters":{"k":["a","b=c"]}}}})"},
      {"image export",
       [](Output& o) {
         // The relative save path is resolved against the current directory.
         return commands::image::export_image(o, "i", "out/i.tar", std::nullopt, false);
       },
       "export_image",
       R"({"confirm":false,"params":{"image":"i","savePath":")" + absolute("out/i.tar") + R"("}})"},
      {"image import",
       [](Output& o) { return commands::image::import_image(o, "in.tar", std::nullopt, std::nullopt, false); },
       "import_image",
       R"({"confirm":false,"params":{"quiet":false,"source":")" + absolute("in.tar") + R"("}})"},
      {"image import url",
       [](Output& o) {
         // A URL source is sent as given, while the local file in the case before is made
         // absolute. A quiet flag that is not given is sent as false.
         return commands::image::import_image(o, "http://h/x.tar", true, std::nullopt, false);
       },
       "import_image", R"({"confirm":false,"params":{"quiet":true,"source":"http://h/x.tar"}})"},
  };
  // All answers are registered up front. Each replies {"ok":1}, which the handler prints compactly
  // on one line.
  for (const auto& c : cases) daemon_.answer(std::string("/v1/call/") + c.rpc, 200, R"({"ok":1})");
  for (const auto& c : cases) {
    std::ostringstream out, err;
    Output output(out, err);
    // Counting the calls before and after checks that each handler sent exactly one request.
    auto before = daemon_.calls().size();
    auto result = c.command(output);
    ASSERT_TRUE(result) << c.name << ": " << error::describe(result.error());
    auto calls = daemon_.calls();
    ASSERT_EQ(calls.size(), before + 1) << c.name;
    EXPECT_EQ(calls.back().target, std::string("/v1/call/") + c.rpc) << c.name;
    EXPECT_EQ(calls.back().body, c.body) << c.name;
    EXPECT_EQ(out.str(), "{\"ok\":1}\n") << c.name;
  }
}

// Every case is refused locally. Across all of them the daemon must see no request, and no case
// may print anything to out.
TEST_F(EngineFamilies, RefusedBeforeSending) {
  struct Refusal {
    const char* name;
    std::function<Result(Output&)> command;
    const char* code;
    const char* message;  // nullptr: the kind's own text
  };
  const Refusal cases[] = {
      {"volume label", [](Output& o) {
         // Validation stops at the first entry without '=', and the message quotes that entry in
         // backticks.
         return commands::volume::create(o, "v", std::nullopt, {}, {"a=1", "nokey"}, std::nullopt, false);
       }, "other_error", "expected KEY=VALUE, got `nokey`"},
      {"volume remove unconfirmed", [](Output& o) {
         return commands::volume::remove(o, "v", true, std::nullopt, false, false);
       }, "confirmation_required", nullptr},
      {"volume prune filter", [](Output& o) {
         return commands::volume::prune(o, {"x"}, std::nullopt, true, false);
       }, "other_error", "expected KEY=VALUE, got `x`"},
      {"network options first", [](Output& o) {
         // Both lists are bad, but options are checked before labels, so only "o" is reported.
         return commands::network::create(o, "n", std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, {"o"}, {"l"}, std::nullopt, false);
       }, "other_error", "expected KEY=VALUE, got `o`"},
      {"network label", [](Output& o) {
         return commands::network::create(o, "n", std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, {"a=1"}, {"x"}, std::nullopt, false);
       }, "other_error", "expected KEY=VALUE, got `x`"},
      {"network remove unconfirmed", [](Output& o) {
         return commands::network::remove(o, "n", std::nullopt, false, false);
       }, "confirmation_required", nullptr},
      {"system prune unconfirmed", [](Output& o) {
         return commands::system::prune(o, std::nullopt, std::nullopt, std::nullopt, true,
                                        std::nullopt, std::nullopt, false, false);
       }, "confirmation_required", nullptr},
      {"compose remove unconfirmed", [](Output& o) {
         return commands::compose::remove(o, "p", true, std::nullopt, false, false);
       }, "confirmation_required", nullptr},
      {"compose deploy missing file wins", [](Output& o) {
         // The compose file is read before the env entries are parsed. The missing file therefore
         // gives io_error although "bad" is invalid too.
         return commands::compose::deploy(o, "p", "/nonexistent/compose.yml", {"bad"}, std::nullopt, false);
       }, "io_error", nullptr},
      {"image remove unconfirmed", [](Output& o) {
         return commands::image::remove(o, "i", true, false, std::nullopt, false, false);
       }, "confirmation_required", nullptr},
      {"image prune filter", [](Output& o) {
         return commands::image::prune(o, {"k=v", "bad"}, std::nullopt, true, false);
       }, "other_error", "expected KEY=VALUE, got `bad`"},
      {"image pull lone username", [](Output& o) {
         // Registry credentials must come as a full set of username, credential and server
         // address. A lone username here, and two of the three in the next case, are refused with
         // the same message.
         kestrelyn::cli::ImagePullCommand command;
         command.image = "busybox";
         command.credentials.username = "u";
         return commands::image::pull(o, command, std::nullopt);
       }, "other_error", "--username, --credential, and --serveraddress must be provided together"},
      {"image push two of three", [](Output& o) {
         kestrelyn::cli::ImagePushCommand command;
         command.image = "busybox";
         command.credentials.credential = "c";
         command.credentials.serveraddress = "s";
         return commands::image::push(o, command, std::nullopt);
       }, "other_error", "--username, --credential, and --serveraddress must be provided together"},
      {"image build buildargs", [](Output& o) {
         kestrelyn::cli::ImageBuildCommand command;
         command.dockerfile_path = "Dockerfile";
         command.t = "x";
         // Build arguments go through the same KEY=VALUE check, and "B" lacks the '='.
         command.buildargs = {"A=1", "B"};
         return commands::image::build(o, command, std::nullopt);
       }, "other_error", "expected KEY=VALUE, got `B`"},
      {"image tag twice", [](Output& o) {
         // REPO already carries the tag v3, so a --tag as well is refused.
         return commands::image::tag(o, "i", "ux/other:v3", "v4", std::nullopt, false);
       }, "other_error", "REPO `ux/other:v3` already names a tag; give the tag either in REPO or with --tag, not both"},
      {"image build missing Dockerfile", [](Output& o) {
         kestrelyn::cli::ImageBuildCommand command;
         command.dockerfile_path = "/nonexistent";
         command.t = "x";
         // Local builds look at the Dockerfile path. A missing file and a directory each get their
         // own message.
         return commands::image::build(o, command, std::nullopt);
       }, "other_error", "Dockerfile not found: /nonexistent"},
      {"image build a folder", [](Output& o) {
         kestrelyn::cli::ImageBuildCommand command;
         command.dockerfile_path = "/";
         command.t = "x";
         return commands::image::build(o, command, std::nullopt);
       }, "other_error", "/ is a directory; give the Dockerfile's path"},
      {"events filter", [](Output& o) {
         kestrelyn::cli::EventsCommand command;
         // An event filter fails with its own message form, which names the bad entry in single
         // quotes.
         command.filter = {"type=container", "x"};
         return commands::events::run(o, command, std::nullopt);
       }, "other_error", "invalid --filter 'x'"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    Output output(out, err);
    auto result = c.command(output);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(error::code(result.error()), c.code) << c.name;
    if (c.message != nullptr) {
      EXPECT_EQ(error::describe(result.error()), c.message) << c.name;
    }
    EXPECT_EQ(out.str(), "") << c.name;
  }
  EXPECT_TRUE(daemon_.calls().empty());
}

// The compose file's text goes into composeContent as is. No env entries give an empty object
// rather than null, and a repeated key keeps its last value.
TEST_F(EngineFamilies, ComposeDeploySendsTheFileContent) {
  auto file = environment_.root() / "compose.yml";
  std::ofstream(file) << "services:\n  web:\n    image: busybox\n";
  daemon_.answer("/v1/call/deploy_compose_stack", 200, "null");
  std::ostringstream out, err;
  Output output(out, err);
  ASSERT_TRUE(commands::compose::deploy(output, "p", file.string(), {}, std::nullopt, false));
  ASSERT_TRUE(commands::compose::deploy(output, "p", file.string(), {"A=1", "A=2"}, std::nullopt, false));
  auto calls = daemon_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body,
            R"({"confirm":false,"params":{"composeContent":"services:\n  web:\n    image: busybox\n","envVars":{},"projectName":"p"}})");
  EXPECT_NE(calls[1].body.find(R"("envVars":{"A":"2"})"), std::string::npos);

  // A 0xFF byte is not valid UTF-8, so this file is refused with io_error.
  std::ofstream(file, std::ios::binary) << "image: \xff\n";
  auto not_text = commands::compose::deploy(output, "p", file.string(), {}, std::nullopt, false);
  ASSERT_FALSE(not_text);
  EXPECT_EQ(error::code(not_text.error()), "io_error");
}

// Runs the test in a folder of its own, holding ctx/Dockerfile, so relative paths name real files.
class InFolder {
 public:
  // dir_ is declared before previous_, so it is built first. The temporary folder therefore exists
  // before the body fills it and makes it the current directory.
  InFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir_ / "ctx");
    std::ofstream(dir_ / "ctx" / "Dockerfile") << "FROM scratch\n";
    std::filesystem::current_path(dir_.path());
  }
  // Restoring the previous directory in the destructor body runs before the members, dir_ among
  // them, are destroyed.
  ~InFolder() { std::filesystem::current_path(previous_); }
  std::filesystem::path path() const { return dir_.path(); }

 private:
  kestrelyn::test::TempDir dir_;
  std::filesystem::path previous_;
};

// Relative Dockerfile and context paths are made absolute, and dockerfile takes the file name
// alone. The repeated build argument keeps its last value, "x=y". Labels, rm and platform default
// to empty, false and empty.
TEST(ImageParams, BuildDefaultsAndPaths) {
  InFolder folder;
  kestrelyn::cli::ImageBuildCommand command;
  command.dockerfile_path = "ctx/Dockerfile";
  command.context_path = "ctx";
  command.t = "app:1";
  command.buildargs = {"A=1", "A=x=y"};
  auto params = commands::image::build_params(command);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->dockerfile_path, absolute("ctx/Dockerfile"));
  EXPECT_EQ(params->context_path, absolute("ctx"));
  EXPECT_EQ(params->dockerfile, "Dockerfile");
  EXPECT_EQ(params->buildargs, (std::map<std::string, std::string>{{"A", "x=y"}}));
  EXPECT_TRUE(params->labels.empty());
  EXPECT_FALSE(params->rm);
  EXPECT_EQ(params->platform, "");

  // An absolute Dockerfile path is kept as is, and a missing context stays unset.
  const std::string dockerfile = (folder.path() / "ctx" / "Dockerfile").string();
  command.dockerfile_path = dockerfile;
  command.context_path.reset();
  params = commands::image::build_params(command);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->dockerfile_path, dockerfile);
  EXPECT_EQ(params->context_path, std::nullopt);

  // A remote build takes its context from the engine: the local path is not looked at.
  command.dockerfile_path = "/nonexistent";
  command.remote = "https://example.invalid/app.git";
  params = commands::image::build_params(command);
  ASSERT_TRUE(params);
  EXPECT_EQ(params->dockerfile_path, "/nonexistent");
}

// The credential can come from KESTRELYN_REGISTRY_CREDENTIAL when the username and server address
// are given directly.
TEST(ImageParams, CredentialsFromTheEnvironment) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_REGISTRY_CREDENTIAL", "s3cret");
  auto from_env = commands::image::registry_credentials("u", std::nullopt, "reg:5000");
  ASSERT_TRUE(from_env);
  ASSERT_TRUE(from_env->has_value());
  EXPECT_EQ((*from_env)->credential, "s3cret");
  // The option wins over the variable, and the variable alone is no credentials at all.
  EXPECT_EQ((*commands::image::registry_credentials("u", "opt", "reg"))->credential, "opt");
  EXPECT_EQ(*commands::image::registry_credentials(std::nullopt, std::nullopt, std::nullopt),
            std::nullopt);
  // With the variable set and a username but no server address, the set is incomplete and refused.
  EXPECT_FALSE(commands::image::registry_credentials("u", std::nullopt, std::nullopt));

  // Pull parameters built without credentials carry none, leave the task id empty and put the tag
  // inside options.
  auto pull = commands::image::pull_params({{.image = "busybox", .tag = "1"}});
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull->options->tag, "1");
  EXPECT_EQ(pull->credentials, std::nullopt);
  EXPECT_EQ(pull->task_id, "");
}

// wrap_ping_result stores the latency as a double, so 12 prints as 12.0. ping_latency accepts any
// JSON number, a negative one included.
TEST(SystemPing, WrapsNumbersOnly) {
  EXPECT_EQ(kestrelyn::cli::output::compact_json(commands::system::wrap_ping_result("x", 12)),
            R"({"address":"x","latencyMs":12.0})");
  EXPECT_EQ(*commands::system::ping_latency(nlohmann::json(-1)), -1.0);
  EXPECT_EQ(*commands::system::ping_latency(nlohmann::json(2.5)), 2.5);
  // Null, a numeric string, an array and a boolean are all refused with one message.
  for (const auto& answer : {nlohmann::json(nullptr), nlohmann::json("12"), nlohmann::json::array(),
                             nlohmann::json(true)}) {
    auto latency = commands::system::ping_latency(answer);
    ASSERT_FALSE(latency);
    EXPECT_EQ(error::describe(latency.error()), "expected f64 ping response");
  }
}

// Each filter is split at its first '=' and grouped per key in the given order. "=a=b" yields the
// empty key with the value "a=b", and that key sorts first. until is not set, so it is sent as
// null.
TEST(EventsParams, FiltersCollectInOrder) {
  kestrelyn::cli::EventsCommand command;
  command.since = "10m";
  command.filter = {"type=container", "event=start", "event=stop", "=a=b"};
  auto params = commands::events::stream_params(command);
  ASSERT_TRUE(params);
  EXPECT_EQ(kestrelyn::ipc::to_compact(*params),
            R"({"since":"10m","until":null,"filters":{"":["a=b"],"event":["start","stop"],"type":["container"]}})");
  // With no filters at all the field stays unset rather than becoming an empty map.
  EXPECT_EQ(commands::events::stream_params({})->filters, std::nullopt);
}

}  // namespace
