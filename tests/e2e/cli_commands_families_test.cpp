// The engine command families end to end: the real kestrelyn, the real daemon, the private
// engine and registry. Each flow checks what the user sees at every step.

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/text_lines.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

// The table line holding `value` as a whole cell.
std::optional<std::string> row_with(const std::string& table, const std::string& value) {
  // A line matches when `value` sits between a two-space gap and a space, as a middle cell does,
  // or starts the line and is followed by a space, as a first cell does. Example: value "kt-1"
  // matches "abc  kt-1  busybox" but not "abc  kt-10  busybox", so a name that is only a prefix of
  // another name is not taken for it.
  for (const auto& line : lines_of(table)) {
    if (line.find("  " + value + " ") != std::string::npos ||
        line.rfind(value + " ", 0) == 0) {
      return line;
    }
  }
  // No line held the cell; callers assert on the result or expect it to be absent.
  return std::nullopt;
}

// True when any element of a JSON array lists `name` under "names" or "Names", either bare or with
// a leading slash; a value that is not an array gives false.
bool names_container(const Json& list, const std::string& name) {
  if (!list.is_array()) return false;
  for (const auto& element : list) {
    for (const char* key : {"names", "Names"}) {
      if (!element.contains(key)) continue;
      for (const auto& entry : element[key]) {
        // Both "/kt-1" and "kt-1" count, so the check holds whichever form the listing uses.
        if (entry == "/" + name || entry == name) return true;
      }
    }
  }
  return false;
}

// Each test first requires the "docker" fixture, then starts the session's daemon against that
// fixture's engine before the test body runs.
class CliCommandsFamilies : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("docker");
    engine_ = docker_fixture();
    session_.start_daemon(engine_);
  }

  // Kept so tests can also drive the same engine directly through run_docker, bypassing the CLI.
  DockerFixture engine_;
  CliSession session_;
};

TEST_F(CliCommandsFamilies, ContainerLifecycleAndConfirmation) {
  const auto name = unique_name("kt");
  // The sleep command keeps the container up, so the table can show it as running.
  auto created = session_.run(
      {"container", "create", name, "busybox", "--config", R"({"Cmd":["sleep","3600"]})"});
  ASSERT_TRUE(created.ok()) << created.describe();
  ASSERT_TRUE(session_.run({"container", "start", name}).ok());

  auto table = session_.run({"--pretty", "container", "list"});
  ASSERT_TRUE(table.ok()) << table.describe();
  auto lines = lines_of(table.out);
  // At least a header line, a rule line and the row of this container.
  ASSERT_GE(lines.size(), 3u) << table.out;
  for (const char* header : {"CONTAINER ID", "NAME", "IMAGE", "STATE", "STATUS"}) {
    EXPECT_NE(lines[0].find(header), std::string::npos) << table.out;
  }
  // The second line must hold only dashes and spaces, which makes it the rule under the headers.
  EXPECT_EQ(lines[1].find_first_not_of("- "), std::string::npos) << table.out;
  auto row = row_with(table.out, name);
  ASSERT_TRUE(row) << table.out;
  EXPECT_NE(row->find("running"), std::string::npos) << *row;
  EXPECT_NE(row->find("busybox"), std::string::npos) << *row;

  // Even with --force, a remove without -y is refused with exit 1 and a JSON error record on
  // stderr.
  auto refused = session_.run({"container", "remove", name, "--force"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "{\"code\":\"confirmation_required\",\"message\":\"confirmation required for "
            "destructive command\"}\n");
  // The container is still listed, so the refusal came before anything was removed.
  EXPECT_TRUE(names_container(json_out(session_.run({"container", "list"})), name));

  auto removed = session_.run({"container", "remove", name, "--force", "-y"});
  ASSERT_TRUE(removed.ok()) << removed.describe();
  EXPECT_FALSE(names_container(json_out(session_.run({"container", "list"})), name));
}

TEST_F(CliCommandsFamilies, ImagesThroughThePrivateRegistry) {
  REQUIRE_FIXTURE("registry");
  auto registry = registry_fixture();
  // Without --pretty the list is printed as JSON.
  auto listed = session_.run({"image", "list"});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  ASSERT_TRUE(json_out(listed).is_array()) << listed.out;

  // A build from a relative Dockerfile path, resolved where the user stands; the image is new,
  // so its one reference is the one the table shows.
  const auto repo = registry.address + "/" + unique_name("kcli");
  // The build names "ctx/Dockerfile" relative to the CLI's working folder, which the session sets
  // to its root.
  auto context = session_.root() / "ctx";
  std::filesystem::create_directories(context);
  // Echoing the repository name into the image makes this build's content differ from images built
  // for other names.
  write_file(context / "Dockerfile", "FROM busybox:latest\nRUN echo " + repo + " > /built\n");
  auto built = session_.run({"image", "build", "ctx/Dockerfile", "--tag", repo + ":1", "--rm", "--forcerm"});
  ASSERT_TRUE(built.ok()) << built.describe();

  // The registry's port is part of the repository, not a tag.
  auto table = session_.run({"--pretty", "image", "list"});
  ASSERT_TRUE(table.ok()) << table.describe();
  EXPECT_EQ(lines_of(table.out).at(0).rfind("IMAGE ID", 0), 0u) << table.out;
  auto row = row_with(table.out, repo);
  ASSERT_TRUE(row) << table.out;
  // Skips the padding after the full repository text; the next cell must read "1 ", so the
  // registry's host:port stays inside the repository cell and only "1" lands in the tag cell.
  auto after = row->find_first_not_of(' ', row->find(repo) + repo.size());
  EXPECT_EQ(row->substr(after, 2), "1 ") << *row;

  // Adds tag 2 to the same repository, given through --tag rather than inside REPO.
  auto tagged = session_.run({"image", "tag", repo + ":1", repo, "--tag", "2"});
  ASSERT_TRUE(tagged.ok()) << tagged.describe();
  auto pushed = session_.run({"image", "push", repo, "--tag", "2"});
  ASSERT_TRUE(pushed.ok()) << pushed.describe();
  // Removing an image without -y is refused with exit 1, like the container remove.
  auto refused = session_.run({"image", "remove", repo + ":2"});
  EXPECT_EQ(refused.exit_code, 1) << refused.describe();
  ASSERT_TRUE(session_.run({"image", "remove", repo + ":2", "-y"}).ok());
  // After the confirmed remove, the tag is gone locally, so the pull below has to fetch it from
  // the registry.
  EXPECT_FALSE(session_.run({"image", "inspect", repo + ":2"}).ok());
  auto pulled = session_.run({"image", "pull", repo, "--tag", "2", "--json"});
  ASSERT_TRUE(pulled.ok()) << pulled.describe();
  // With --json the pull prints frames, at least one of them of type "data".
  EXPECT_NE(pulled.out.find(R"("type":"data")"), std::string::npos) << pulled.out;
  EXPECT_TRUE(session_.run({"image", "inspect", repo + ":2"}).ok());
  EXPECT_TRUE(session_.run({"image", "remove", repo + ":2", "-y"}).ok());

  // Archive paths are the user's: written and read where the command runs, not where the
  // daemon happens to stand.
  auto exported = session_.run({"image", "export", repo + ":1", "saved.tar"});
  ASSERT_TRUE(exported.ok()) << exported.describe();
  EXPECT_GT(std::filesystem::file_size(session_.root() / "saved.tar"), 0u);
  // The exported tag is removed first, so a successful inspect after the import can only come from
  // the archive.
  ASSERT_TRUE(session_.run({"image", "remove", repo + ":1", "-y"}).ok());
  auto imported = session_.run({"image", "import", "saved.tar", "--quiet"});
  ASSERT_TRUE(imported.ok()) << imported.describe();
  EXPECT_TRUE(session_.run({"image", "inspect", repo + ":1"}).ok());
  EXPECT_TRUE(session_.run({"image", "remove", repo + ":1", "-y"}).ok());
}

// The password reaches the registry from the environment or standard input, never from the
// command line; a wrong one is refused by the registry.
TEST_F(CliCommandsFamilies, RegistryPasswordOffTheCommandLine) {
  REQUIRE_FIXTURE("auth-registry");
  auto registry = auth_registry_fixture();
  const auto repo = registry.address + "/" + unique_name("kcli-auth");
  // Puts a local image under the authenticated registry's address, so there is something to push.
  auto tagged = session_.run({"image", "tag", "busybox:latest", repo, "--tag", "1"});
  ASSERT_TRUE(tagged.ok()) << tagged.describe();
  const std::vector<std::string> login = {"--username", registry.user, "--serveraddress",
                                          registry.address};

  // Builds "image <verb> REPO --tag 1" followed by the login options and then any extra arguments.
  auto args = [&](std::string verb, std::vector<std::string> more) {
    std::vector<std::string> all = {"image", std::move(verb), repo, "--tag", "1"};
    all.insert(all.end(), login.begin(), login.end());
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  auto wrong = session_.run(args("push", {}),
                            {.env = {{"KESTRELYN_REGISTRY_CREDENTIAL", registry.password + "x"}}});
  EXPECT_FALSE(wrong.ok()) << wrong.describe();
  auto pushed = session_.run(args("push", {}),
                             {.env = {{"KESTRELYN_REGISTRY_CREDENTIAL", registry.password}}});
  ASSERT_TRUE(pushed.ok()) << pushed.describe();
  // Removed locally so the pull below has to authenticate and fetch from the registry.
  ASSERT_TRUE(session_.run({"image", "remove", repo + ":1", "-y"}).ok());
  // "--credential -" reads the password from standard input, given here with a trailing newline.
  auto pulled = session_.run(args("pull", {"--credential", "-"}), {.input = registry.password + "\n"});
  ASSERT_TRUE(pulled.ok()) << pulled.describe();
  EXPECT_TRUE(session_.run({"image", "remove", repo + ":1", "-y"}).ok());
}

TEST_F(CliCommandsFamilies, VolumesAndNetworks) {
  const auto volume = unique_name("kv");
  // The label's value itself contains "=", and the create still succeeds.
  auto created = session_.run({"volume", "create", volume, "--label", "a=x=y"});
  ASSERT_TRUE(created.ok()) << created.describe();
  // "ls" is used here and "list" further down; both print the same table.
  auto table = session_.run({"--pretty", "volume", "ls"});
  ASSERT_TRUE(table.ok()) << table.describe();
  EXPECT_EQ(lines_of(table.out).at(0).rfind("VOLUME", 0), 0u) << table.out;
  auto row = row_with(table.out, volume);
  ASSERT_TRUE(row) << table.out;
  EXPECT_NE(row->find("local"), std::string::npos);
  auto inspected = json_out(session_.run({"volume", "inspect", volume}));
  // The name is read from "Name" if present, otherwise from "name", and is empty when neither
  // exists.
  EXPECT_EQ(inspected.value("Name", inspected.value("name", "")), volume) << inspected;
  // Removing a volume without -y exits 1.
  EXPECT_EQ(session_.run({"volume", "remove", volume}).exit_code, 1);
  ASSERT_TRUE(session_.run({"volume", "remove", volume, "-y"}).ok());
  EXPECT_FALSE(row_with(session_.run({"--pretty", "volume", "list"}).out, volume));

  const auto network = unique_name("kn");
  auto made = session_.run({"network", "create", network, "--label", "k=v"});
  ASSERT_TRUE(made.ok()) << made.describe();
  auto networks = session_.run({"--pretty", "network", "list"});
  EXPECT_EQ(lines_of(networks.out).at(0).rfind("NETWORK ID", 0), 0u) << networks.out;
  EXPECT_TRUE(row_with(networks.out, network)) << networks.out;

  const auto container = unique_name("kc");
  auto started = session_.run(
      {"container", "create", container, "busybox", "--config", R"({"Cmd":["sleep","3600"]})"});
  ASSERT_TRUE(started.ok()) << started.describe();
  ASSERT_TRUE(session_.run({"container", "start", container}).ok());
  // Connects a running container, so the network's inspect output names it.
  auto connected = session_.run({"network", "connect", network, container});
  ASSERT_TRUE(connected.ok()) << connected.describe();
  auto details = json_out(session_.run({"network", "inspect", network}));
  EXPECT_NE(details.dump().find(container), std::string::npos) << details;
  auto disconnected = session_.run({"network", "disconnect", network, container, "--force"});
  ASSERT_TRUE(disconnected.ok()) << disconnected.describe();
  // The container is removed first, so nothing is attached when the network is removed.
  EXPECT_TRUE(session_.run({"container", "remove", container, "--force", "-y"}).ok());
  EXPECT_EQ(session_.run({"network", "remove", network}).exit_code, 1);
  ASSERT_TRUE(session_.run({"network", "remove", network, "-y"}).ok());
}

TEST_F(CliCommandsFamilies, SystemDiskUsageAndInfo) {
  auto df = session_.run({"system", "df"});
  ASSERT_TRUE(df.ok()) << df.describe();
  // The default output of both system commands is a JSON object.
  EXPECT_TRUE(json_out(df).is_object()) << df.out;
  auto info = session_.run({"system", "info"});
  ASSERT_TRUE(info.ok()) << info.describe();
  EXPECT_TRUE(json_out(info).is_object()) << info.out;
  auto pretty = session_.run({"--pretty", "system", "df"});
  ASSERT_TRUE(pretty.ok()) << pretty.describe();
  EXPECT_NE(pretty.out.find("TYPE"), std::string::npos) << pretty.out;
}

TEST_F(CliCommandsFamilies, ComposeProjectUpListStopRemove) {
  const auto project = unique_name("kp");
  auto folder = session_.root() / "proj";
  std::filesystem::create_directories(folder);
  write_file(folder / "docker-compose.yml",
             "services:\n  web:\n    image: busybox:latest\n    command: [\"sleep\", \"3600\"]\n");
  // A relative working directory is the user's.
  auto up = session_.run({"compose", "up", project, "--working-dir", "proj"});
  ASSERT_TRUE(up.ok()) << up.describe();
  auto table = session_.run({"--pretty", "compose", "list"});
  ASSERT_TRUE(table.ok()) << table.describe();
  EXPECT_EQ(lines_of(table.out).at(0).rfind("PROJECT", 0), 0u) << table.out;
  EXPECT_TRUE(row_with(table.out, project)) << table.out;
  auto stopped = session_.run({"compose", "stop", project, "--working-dir", "proj"});
  ASSERT_TRUE(stopped.ok()) << stopped.describe();
  // "down" without -y is refused with exit 1; the confirmed "remove" below is what deletes the
  // project.
  EXPECT_EQ(session_.run({"compose", "down", project}).exit_code, 1);
  auto removed = session_.run({"compose", "remove", project, "-y"});
  ASSERT_TRUE(removed.ok()) << removed.describe();
}

TEST_F(CliCommandsFamilies, EventsFollowARunUntilInterrupted) {
  auto log = session_.root() / "events.log";
  // The events command runs in the background with the session's environment, and its output goes
  // to the log file.
  auto events = BackgroundProcess::start(
      {kestrelyn::test::cli_binary(), "events", "--filter", "type=container"}, log, session_.options());
  ASSERT_TRUE(events.started()) << events.spawn_error();
  // Rereads the whole log on each call, so it always sees everything printed so far.
  auto read_log = [&] {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The engine's events of one container, in the order printed, limited to the four asked for.
  const std::vector<std::string> wanted = {"create", "start", "die", "destroy"};
  auto actions_of = [&](const std::string& name) {
    std::vector<std::string> seen;
    for (const auto& line : lines_of(read_log())) {
      // Parses without throwing; lines that are not JSON come back discarded and are skipped along
      // with frames that are not "data".
      auto frame = Json::parse(line, nullptr, false);
      if (frame.is_discarded() || frame.value("type", "") != "data") continue;
      // A missing pointer path yields the empty default, so frames without an actor name never
      // match.
      auto actor = frame.value(Json::json_pointer("/payload/actor/attributes/name"), std::string());
      if (actor != name) continue;
      auto action = frame.value(Json::json_pointer("/payload/action"), std::string());
      if (std::find(wanted.begin(), wanted.end(), action) != wanted.end()) seen.push_back(action);
    }
    return seen;
  };
  // The stream is open once an event it asked for comes through: probe containers are created
  // until the event of one of them is printed. A refused stream ends the process instead.
  std::vector<std::string> probes;
  bool open = false;
  // At most 20 probes, and only while the events process is still alive. Each round checks every
  // probe made so far, because an earlier probe's event may arrive late.
  for (int attempt = 0; attempt < 20 && !open && events.running(); ++attempt) {
    probes.push_back(unique_name("kev-probe"));
    auto created = run_docker(engine_, {"create", "--name", probes.back(), "busybox", "true"});
    ASSERT_TRUE(created.ok()) << created.describe();
    (void)run_docker(engine_, {"rm", probes.back()});
    open = eventually([&] {
      return std::any_of(probes.begin(), probes.end(), [&](const auto& probe) { return !actions_of(probe).empty(); });
    }, std::chrono::seconds(2));
  }
  if (!open) {
    // Stops the background process before failing, so it does not outlive the test.
    events.stop();
    FAIL() << "the events stream never opened: " << read_log();
  }
  const std::string name = unique_name("kev");
  // A run with --rm gives create, start, die and destroy for this name.
  auto ran = run_docker(engine_, {"run", "--rm", "--name", name, "busybox", "true"});
  ASSERT_TRUE(ran.ok()) << ran.describe();
  // Waited for, then compared, so a failure shows what did come.
  (void)eventually([&] { return actions_of(name) == wanted; }, std::chrono::seconds(30));
  EXPECT_EQ(actions_of(name), wanted) << read_log();

  // Interrupting the stream ends it with 130, the shell convention of 128 plus the SIGINT number
  // 2.
  auto ended = events.stop(SIGINT);
  EXPECT_EQ(ended.exit_code, 130) << ended.describe() << read_log();
}

// A REPO that carries its tag is tagged as written; it must never quietly become REPO:latest.
TEST_F(CliCommandsFamilies, ImageTagKeepsTheTagWrittenInRepo) {
  const auto repo = unique_name("kcli-tag");
  // On scope exit the destructor removes both :v3 and :latest, even when an ASSERT returns early.
  struct Names {
    std::string repo;
    ~Names() {
      for (const char* tag : {":v3", ":latest"}) (void)run_docker(docker_fixture(), {"rmi", repo + tag});
    }
  } names{repo};
  auto tagged = session_.run({"image", "tag", "kestrelyn-test/busybox:latest", repo + ":v3"});
  ASSERT_TRUE(tagged.ok()) << tagged.describe();
  EXPECT_TRUE(run_docker(engine_, {"image", "inspect", repo + ":v3"}).ok());
  // Only the tag written in REPO exists, and no :latest was added beside it.
  EXPECT_FALSE(run_docker(engine_, {"image", "inspect", repo + ":latest"}).ok());

  // A tag given both in REPO and through --tag is refused with exit 1, and no :v4 is made.
  auto twice = session_.run({"image", "tag", "kestrelyn-test/busybox:latest", repo + ":v3", "--tag", "v4"});
  EXPECT_EQ(twice.exit_code, 1) << twice.describe();
  EXPECT_EQ(twice.err, "{\"code\":\"other_error\",\"message\":\"REPO `" + repo +
                           ":v3` already names a tag; give the tag either in REPO or with --tag, not both\"}\n");
  EXPECT_FALSE(run_docker(engine_, {"image", "inspect", repo + ":v4"}).ok());
}

// A Dockerfile path that names no file ends the build before anything is packed or sent.
TEST_F(CliCommandsFamilies, ImageBuildOfAMissingDockerfileStopsBeforePacking) {
  struct Case {
    std::string path;
    std::string message;
  };
  // A path that does not exist, and the session root, which is a directory. Each has its own
  // message.
  const std::vector<Case> cases = {
      {"/nonexistent", "Dockerfile not found: /nonexistent"},
      {session_.root().string(), session_.root().string() + " is a directory; give the Dockerfile's path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto built = session_.run({"image", "build", c.path, "--tag", unique_name("kcli-none")});
    EXPECT_EQ(built.exit_code, 1) << built.describe();
    // Nothing goes to stdout; the error record is the only output.
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.err, "{\"code\":\"other_error\",\"message\":\"" + c.message + "\"}\n");

  }
}

}  // namespace
}  // namespace kestrelyn::test
