/*
 * Tests the command-line parser. It either fills a Cli, which holds the global options and a
 * nested variant of command records, or returns a ParserExit code after writing help, version or
 * error text to the given streams. The parse helper captures both streams together with the exit
 * code or the Cli, and shape() flattens the chosen command into a string that can be compared. The
 * tests cover usage errors exiting with 2, help and version exiting with 0, global options
 * anywhere on the line, the field values of many records, and whether a tree declared only along
 * the reached path answers exactly as the whole tree does.
 */
#include "cli/command_line/parse.hpp"

#include <set>
#include <sstream>
#include <typeinfo>

#include <gtest/gtest.h>

namespace {

using namespace kestrelyn::cli;
using command_line::ParserExit;

// parse sets either cli or exit; exit stays -1 when the parser produced a Cli.
struct Parsed {
  std::optional<Cli> cli;
  int exit = -1;
  std::string out;
  std::string err;
};

// Runs the parser with fresh string streams, so each call sees only its own output. Reached is the
// default scope, and ReachedCommandsAnswerAsTheWholeTree compares it against Whole.
Parsed parse(std::vector<std::string> args,
             command_line::TreeScope scope = command_line::TreeScope::Reached) {
  std::ostringstream out, err;
  auto outcome = command_line::parse(args, out, err, scope);
  Parsed parsed;
  parsed.out = out.str();
  parsed.err = err.str();
  if (auto* exit = std::get_if<ParserExit>(&outcome)) {
    parsed.exit = exit->code;
  } else {
    parsed.cli = std::move(std::get<Cli>(outcome));
  }
  return parsed;
}

// Lets shape tell a variant level from a record level at compile time.
template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// The chosen command as the chain of record types from the family down to the leaf, with the
// resource kind where a family carries one.
template <class T>
std::string shape(const T& value) {
  // A variant recurses into whichever alternative it holds, so the result names only records,
  // never the variant types.
  if constexpr (IsVariant<T>::value) {
    return std::visit([](const auto& chosen) { return shape(chosen); }, value);
  } else {
    // typeid names depend on the implementation but stay the same within one build, which is all a
    // comparison between two scopes needs. A kind field is appended as an integer, and a command
    // field is followed before an action field.
    std::string here = typeid(T).name();
    if constexpr (requires { value.kind; }) here += "/" + std::to_string(static_cast<int>(value.kind));
    if constexpr (requires { value.command; }) return here + " " + shape(value.command);
    if constexpr (requires { value.action; }) return here + " " + shape(value.action);
    return here;
  }
}

// Joins the arguments with single spaces for failure messages; an empty vector gives an empty
// string.
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
  return line;
}

// The sub-command names a command's help lists.
std::vector<std::string> listed_children(const std::string& help) {
  // Collects the first word of each line indented by exactly two spaces after a "Subcommands:"
  // heading, up to the next empty line. Lines indented further fail the line[2] check and are
  // skipped. For "  logs  Show logs" the name is "logs"; when no space follows the name, find
  // returns npos and substr takes the rest of the line.
  std::vector<std::string> names;
  std::istringstream lines(help);
  bool listing = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing && line.empty()) {
      listing = false;
    }
  }
  return names;
}

// std::get throws bad_variant_access when the family or the sub-command is a different
// alternative, so calling this alone checks the command's shape.
template <class Family, class Sub>
const Sub& sub(const Parsed& parsed) {
  EXPECT_TRUE(parsed.cli) << parsed.err;
  const auto& family = std::get<Family>(parsed.cli->command);
  return std::get<Sub>(family.command);
}

}  // namespace

// Each line is refused by the parser itself: exit 2, no Cli and a message on the error stream. The
// lines cover missing positionals, numbers of the wrong type or out of range, conflicting or
// repeated single-value options, options given to a command that lacks them, and enum words in the
// wrong case.
TEST(CommandLine, UsageErrorsExitWithTwoAndNothingParsed) {
  const std::vector<std::vector<std::string>> refused = {
      {"call", "list_container"},                                  // PARAMS missing
      {"--host"},                                                  // value missing
      {"container", "rename", "web"},                              // NEW_NAME missing
      {"container", "stop", "web", "--timeout=-1"},                // stop's timeout is unsigned
      {"container", "stop", "web", "--timeout", "1.5"},
      {"container", "backup", "web"},                              // --output is required
      {"container", "backup", "web", "--output", "o", "--pause", "--no-pause"},
      {"container", "backup", "web", "--output", "o", "--include-bind-mount", "-1"},
      {"container", "restore", "a", "--volume-strategy", "Skip"},  // exact words only
      {"container", "list", "extra"},
      {"container", "bogus"},
      {"image", "build", "Dockerfile"},                            // --tag is required
      {"image", "build", "d", "--tag", "t", "--memory=-1"},
      {"image", "build", "d", "--tag", "t", "--memory", "1.5"},
      {"volume", "create", "v", "--driver", "a", "--driver", "b"},
      {"network", "ls"},                                           // the alias is volume's only
      {"network", "connect", "net"},
      {"compose", "up", "p", "--detach", "--attach"},
      {"compose", "remove", "p", "--working-dir", "w"},
      {"system", "ping"},
      {"system", "ping", "a", "b"},
      {"host", "use"},
      {"host", "use", "a", "container"},
      {"tunnel", "create", "c", "--host-ip", "127.0.0.1"},         // needs --host-port
      {"tunnel", "create", "c", "--all", "--host-port", "80"},
      {"tunnel", "create", "c", "--host-port", "65536"},
      {"tunnel", "create", "c", "--host-port", "-1"},
      {"tunnel", "create", "c", "--host-port", "eighty"},
      {"tunnel", "create", "c", "--host-port", "80", "--all"},
      {"tunnel", "create", "--all"},                                // CONTAINER missing
      {"tunnel", "close", "c", "--host-port", "8080.5"},
      {"tunnel", "close", "c"},
      {"tunnel", "close", "c", "--host-port", "1", "--host-port", "2"},
      {"wsl", "stop", "--json"},
      {"wsl", "config", "apply"},
      {"k8s", "cluster", "list", "--cluster", "x"},
      {"k8s", "namespace", "current", "--namespace", "x"},
      {"k8s", "overview", "--cluster", "a", "--cluster", "b"},
      {"k8s", "node", "list", "--namespace", "y"},
      {"k8s", "crd", "get", "x", "--namespace", "y"},
      {"k8s", "pod", "logs", "web", "--tail-lines", "4294967296"},
      {"k8s", "event", "list", "--event-type", "Warning"},
      {"k8s", "resource", "yaml", "pods.core/v1"},
      {"k8s", "resource", "list", "pods", "--json"},
      {"hub", "tags", "a/b", "--page-size=-1"},
      {"trivy", "scan"},
  };
  for (const auto& args : refused) {
    auto parsed = parse(args);
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    EXPECT_EQ(parsed.exit, 2) << line;
    EXPECT_FALSE(parsed.cli) << line;
    EXPECT_FALSE(parsed.err.empty()) << line;
  }
}

// The bare program and each family named without a sub-command exit 2 with that command's usage
// line. --pretty is global, so it does not change which usage line is shown.
TEST(CommandLine, FamilyWithoutSubCommandShowsItsHelpAndRunsNothing) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"container"}, {"volume"}, {"k8s"}, {"k8s", "cluster"},
        {"k8s", "deployment"}, {"wsl", "config"}, {"tunnel"}, {"--pretty"}}) {
    auto parsed = parse(args);
    EXPECT_EQ(parsed.exit, 2);
    EXPECT_FALSE(parsed.cli);
    std::string usage = "Usage: kestrelyn";
    for (const auto& arg : args) {
      // Options are left out of the expected usage, so {"--pretty"} expects "Usage: kestrelyn".
      if (!arg.starts_with("-")) usage += " " + arg;
    }
    EXPECT_NE(parsed.err.find(usage), std::string::npos) << parsed.err;
    // The root alone shows its help; a command lacking its sub-command also says what is missing.
    const bool root = args.empty() || args == std::vector<std::string>{"--pretty"};
    EXPECT_EQ(parsed.err.find("a subcommand is required") != std::string::npos, !root);
  }
}

// The top-level commands are listed in a fixed order that is not alphabetical (call comes after
// schema). The hidden aliases volume ls and compose down are accepted elsewhere but never listed.
TEST(CommandLine, HelpListsTheTreeInOrderWithoutHiddenAliases) {
  auto root = parse({"--help"});
  EXPECT_EQ(root.exit, 0);
  const std::vector<std::string> top = {"compose", "container", "events", "host",   "hub",
                                        "image",   "k8s",       "network", "schema", "call",
                                        "system",  "trivy",     "tunnel",  "volume", "wsl"};
  EXPECT_EQ(listed_children(root.out), top);

  auto k8s = parse({"k8s", "--help"});
  // Finding each name at the start of an indented line checks that the k8s kinds are listed with
  // service, then event, then statefulset.
  auto deployment = k8s.out.find("\n  service ");
  auto event = k8s.out.find("\n  event ");
  auto statefulset = k8s.out.find("\n  statefulset ");
  EXPECT_LT(deployment, event);
  EXPECT_LT(event, statefulset);

  // Searching for " ls" and "down" anywhere in the help shows that the aliases don't appear even
  // inside descriptions.
  EXPECT_EQ(parse({"volume", "--help"}).out.find(" ls"), std::string::npos);
  EXPECT_EQ(parse({"compose", "--help"}).out.find("down"), std::string::npos);
}

// A run declares only the commands its arguments reach. Every command path of the whole tree,
// found through its help, and the lines that could tell a partly built tree from the whole one
// (help at each level, global options after a sub-command, an unknown sub-command, a command
// word in the wrong place) must answer exactly as the whole tree does.
TEST(CommandLine, ReachedCommandsAnswerAsTheWholeTree) {
  using command_line::TreeScope;
  // The walk is seeded with the root and the two hidden aliases, because no help lists the
  // aliases.
  std::vector<std::vector<std::string>> paths{{}, {"volume", "ls"}, {"compose", "down"}};
  std::set<std::vector<std::string>> groups;
  // A breadth-first walk over help output: paths grows while it is being walked, so an index is
  // used, since push_back would invalidate iterators. Each path whose help lists children is also
  // recorded in groups.
  for (std::size_t at = 0; at < paths.size(); ++at) {
    auto path = paths[at];
    path.push_back("--help");
    // Help is always taken from the whole tree, so a listing that is missing from a partly built
    // tree cannot hide a path.
    auto help = parse(path, TreeScope::Whole);
    ASSERT_EQ(help.exit, 0) << joined(path);
    for (const auto& child : listed_children(help.out)) {
      groups.insert(paths[at]);
      auto below = paths[at];
      below.push_back(child);
      paths.push_back(std::move(below));
    }
  }
  // The fifteen commands and the k8s resource kinds, each with its own commands.
  EXPECT_GT(paths.size(), 150u);
  EXPECT_GT(groups.size(), 30u);

  // Hand-picked lines whose answers depend on more than the reached path. They include --version
  // after a command and as image build's own valued option, the -- separator, a global option
  // taking a command word as its value, repeated or misplaced command words, and combined short
  // flags.
  std::vector<std::vector<std::string>> lines = {
      {"--version"},
      {"container", "list", "--version"},
      {"image", "build", "--version"},  // the build's own option, which needs a value
      {"image", "build", "d", "--tag", "t", "--version", "v", "--help"},
      {"--help", "--version"},
      {"--", "container", "list"},
      {"container", "--", "list"},
      {"--host", "container", "list"},
      {"--host=container", "container", "list"},
      {"container", "list", "container"},
      {"container", "list", "volume", "list"},
      {"container", "container", "list"},
      {"k8s", "pod", "list", "--pretty", "extra"},
      {"-yh"},
      {"--yes=true", "container"},
      {"container", "stop", "--timeout", "5"},
      {"container", "list", "--pretty", "--host"},
      {"trivy", "remove", "--yes"},
      {"host", "use", "container"},
      {"k8s", "cluster", "list", "list"},
  };
  // Every path found is also tried with global options before it and help after it, and with
  // global options after it. Only groups get an unknown sub-command, since a leaf may take the
  // word as a positional value.
  for (const auto& path : paths) {
    // before is taken by value, so each call builds its own copy: before, then the path, then
    // after.
    auto with = [&path](std::vector<std::string> before, std::vector<std::string> after) {
      before.insert(before.end(), path.begin(), path.end());
      before.insert(before.end(), after.begin(), after.end());
      return before;
    };
    lines.push_back(with({"--host", "h"}, {"--help", "--yes"}));
    lines.push_back(with({}, {"--pretty", "-y", "--host", "h"}));
    if (groups.contains(path)) lines.push_back(with({}, {"bogus"}));
  }

  // Both scopes must give the same exit code and the same bytes on both streams. When parsing
  // succeeds they must also give the same command shape and global options.
  for (const auto& args : lines) {
    auto reached = parse(args, TreeScope::Reached);
    auto whole = parse(args, TreeScope::Whole);
    const auto line = joined(args);
    EXPECT_EQ(reached.exit, whole.exit) << line;
    EXPECT_EQ(reached.out, whole.out) << line;
    EXPECT_EQ(reached.err, whole.err) << line;
    ASSERT_EQ(reached.cli.has_value(), whole.cli.has_value()) << line;
    if (!whole.cli) continue;
    EXPECT_EQ(shape(reached.cli->command), shape(whole.cli->command)) << line;
    EXPECT_EQ(reached.cli->pretty, whole.cli->pretty) << line;
    EXPECT_EQ(reached.cli->host, whole.cli->host) << line;
    EXPECT_EQ(reached.cli->yes, whole.cli->yes) << line;
  }
}

// The error starts with a fixed line naming the unexpected word, and nothing goes to standard
// output. In the last case the global options, before the family and inside it, don't change which
// word is reported.
TEST(CommandLine, UnknownCommandsAndMisplacedWordsAreUsageErrors) {
  const std::string unexpected = "The following argument was not expected: bogus\n";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"bogus"}, {"container", "bogus"}, {"k8s", "pod", "bogus"},
        {"wsl", "config", "bogus"}, {"--pretty", "k8s", "--host", "h", "bogus"}}) {
    auto parsed = parse(args);
    EXPECT_EQ(parsed.exit, 2) << joined(args);
    EXPECT_TRUE(parsed.err.starts_with(unexpected)) << parsed.err;
    EXPECT_TRUE(parsed.out.empty());
  }
  // A command word after a leaf is not a second command.
  auto twice = parse({"container", "list", "volume", "list"});
  EXPECT_EQ(twice.exit, 2);
  // Both leftover words are reported together under the plural heading, as "list volume".
  EXPECT_TRUE(twice.err.starts_with("The following arguments were not expected: list volume\n"))
      << twice.err;
}

// Help exits 0 on standard output with an empty error stream at every level. Global options before
// or inside the path don't change the usage line, and -y after --help is ignored. Each case also
// looks for a line that only that level's help has.
TEST(CommandLine, HelpAtEachLevelShowsThatCommand) {
  struct Case {
    std::vector<std::string> args;
    const char* usage;
    const char* lists;  // a line of the help that only this level has
  };
  const Case cases[] = {
      {{"--help"}, "Usage: kestrelyn [OPTIONS] [SUBCOMMAND]\n", "\n  container "},
      {{"container", "--help"}, "Usage: kestrelyn container [OPTIONS] [SUBCOMMAND]\n",
       "\n  backup-preview "},
      {{"container", "backup", "--help"}, "Usage: kestrelyn container backup [OPTIONS] CONTAINER\n",
       "\n  --output OUTPUT REQUIRED "},
      {{"--pretty", "k8s", "--help"}, "Usage: kestrelyn k8s [OPTIONS] [SUBCOMMAND]\n",
       "\n  api-resource "},
      {{"k8s", "--host", "h", "pod", "--help"}, "Usage: kestrelyn k8s pod [OPTIONS] [SUBCOMMAND]\n",
       "\n  logs "},
      {{"k8s", "pod", "logs", "--help", "-y"}, "Usage: kestrelyn k8s pod logs [OPTIONS] NAME\n",
       "\n  --tail-lines TAIL_LINES "},
      {{"volume", "ls", "--help"}, "Usage: kestrelyn volume ls [OPTIONS]\n", "\n  -h,--help "},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.args);
    EXPECT_EQ(parsed.exit, 0) << joined(c.args);
    EXPECT_TRUE(parsed.out.starts_with(c.usage)) << parsed.out;
    EXPECT_NE(parsed.out.find(c.lists), std::string::npos) << parsed.out;
    EXPECT_TRUE(parsed.err.empty());
  }
}

// --version after a leaf still prints the program's version; under image build, by contrast,
// --version is that command's own valued option.
TEST(CommandLine, VersionNamesTheProgram) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--version"}, {"container", "list", "--version"}}) {
    auto parsed = parse(args);
    EXPECT_EQ(parsed.exit, 0);
    EXPECT_EQ(parsed.out, "kestrelyn 6.0.0\n");
  }
}

// The same three global options give the same Cli whether they come before the family, after the
// leaf or between them, and both -y and --yes set yes.
TEST(CommandLine, GlobalOptionsAreReadWhereverTheyStand) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--pretty", "--host", "nas", "-y", "container", "list"},
        {"container", "list", "--pretty", "--host", "nas", "--yes"},
        {"container", "--host", "nas", "list", "--pretty", "-y"}}) {
    auto parsed = parse(args);
    ASSERT_TRUE(parsed.cli) << parsed.err;
    EXPECT_TRUE(parsed.cli->pretty);
    EXPECT_EQ(parsed.cli->host, "nas");
    EXPECT_TRUE(parsed.cli->yes);
    sub<ContainerCommands, ContainerListCommand>(parsed);
  }
  // Without these options host is empty and both flags are false.
  auto plain = parse({"container", "list"});
  EXPECT_FALSE(plain.cli->pretty);
  EXPECT_FALSE(plain.cli->host);
  EXPECT_FALSE(plain.cli->yes);
}

// Checks the fields and defaults of container records. stop without --timeout leaves the timeout
// empty, and restart accepts a negative timeout that stop refuses.
TEST(CommandLine, ContainerRecords) {
  auto stop = sub<ContainerCommands, ContainerStopCommand>(parse({"container", "stop", "web"}));
  EXPECT_EQ(stop.name, "web");
  EXPECT_FALSE(stop.timeout);
  auto restart = sub<ContainerCommands, ContainerRestartCommand>(
      parse({"container", "restart", "web", "--timeout=-1"}));
  EXPECT_EQ(restart.timeout, -1);

  auto remove = sub<ContainerCommands, ContainerRemoveCommand>(
      parse({"container", "remove", "web", "--force"}));
  EXPECT_TRUE(remove.force);
  EXPECT_FALSE(remove.volumes);

  auto commit = sub<ContainerCommands, ContainerCommitCommand>(
      parse({"container", "commit", "web", "--repo", "r", "--pause"}));
  EXPECT_EQ(commit.repo, "r");
  EXPECT_FALSE(commit.tag);
  EXPECT_TRUE(commit.pause);

  auto logs = sub<ContainerCommands, LogsCommand>(
      parse({"container", "logs", "web", "-f", "-t", "--until", "u"}));
  EXPECT_TRUE(logs.follow);
  EXPECT_TRUE(logs.timestamps);
  EXPECT_EQ(logs.until, "u");

  auto terminal = sub<ContainerCommands, TerminalCommand>(parse({"container", "terminal", "web"}));
  EXPECT_EQ(terminal.shell, "/bin/sh");
  EXPECT_FALSE(terminal.user);

  auto backup = sub<ContainerCommands, BackupCommand>(
      parse({"container", "backup", "web", "--output", "o.tar", "--include-bind-mount", "3",
             "--include-bind-mount", "1", "--include-bind-mount", "3"}));
  // Repeated --include-bind-mount values keep their order and their duplicates; neither pause flag
  // is set unless it is given.
  EXPECT_EQ(backup.include_bind_mount, (std::vector<std::uint32_t>{3, 1, 3}));
  EXPECT_FALSE(backup.pause);
  EXPECT_FALSE(backup.no_pause);

  auto restore = sub<ContainerCommands, RestoreCommand>(
      parse({"container", "restore", "a.tar", "--port", "80:8080", "--bind-mount", "0=/x",
             "--bind-mount-no-data", "1=/y"}));
  // Without --volume-strategy a restore uses Rename, and the lowercase word selects Skip, while
  // "Skip" was refused as a usage error.
  EXPECT_EQ(restore.volume_strategy, kestrelyn::ipc::VolumeConflictStrategy::Rename);
  EXPECT_EQ(restore.port, (std::vector<std::string>{"80:8080"}));
  auto skip = sub<ContainerCommands, RestoreCommand>(
      parse({"container", "restore", "a.tar", "--volume-strategy", "skip"}));
  EXPECT_EQ(skip.volume_strategy, kestrelyn::ipc::VolumeConflictStrategy::Skip);

  // Five sub-commands share one argument shape but stay told apart.
  sub<ContainerCommands, ContainerInspectCommand>(parse({"container", "inspect", "web"}));
  sub<ContainerCommands, ContainerBackupTargetsCommand>(
      parse({"container", "backup-targets", "web"}));
  sub<ContainerCommands, ContainerUnpauseCommand>(parse({"container", "unpause", "web"}));
}

// Unset image build options take their defaults: the Dockerfile name, empty remote and version
// strings, false flags, no memory limit and no build args.
TEST(CommandLine, ImageBuildDefaults) {
  auto build = sub<ImageCommands, ImageBuildCommand>(parse({"image", "build", "df", "--tag", "t"}));
  EXPECT_EQ(build.dockerfile_path, "df");
  EXPECT_EQ(build.dockerfile, "Dockerfile");
  EXPECT_EQ(build.t, "t");
  EXPECT_EQ(build.remote, "");
  EXPECT_EQ(build.version, "");
  EXPECT_FALSE(build.rm);
  EXPECT_FALSE(build.memory);
  EXPECT_TRUE(build.buildargs.empty());

  auto full = sub<ImageCommands, ImageBuildCommand>(
      parse({"image", "build", "df", "--tag", "t", "-q", "--memswap=-1", "--cachefrom", "a,b",
             "--cachefrom", "c", "--version", "2", "--buildargs", "A=x=y"}));
  EXPECT_TRUE(full.q);
  // A negative --memswap is accepted here, though --memory=-1 is a usage error. A --cachefrom
  // value that contains a comma is kept whole, not split.
  EXPECT_EQ(full.memswap, -1);
  EXPECT_EQ(full.cachefrom, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(full.version, "2");  // the build's own option, not the program's version
  // The single-letter flag is also accepted with a double dash.
  EXPECT_TRUE(parse({"image", "build", "df", "--tag", "t", "--q"}).cli);

  // The pull's login options go into a nested credentials record, and credential stays empty when
  // only a user name is given.
  auto pull = sub<ImageCommands, ImagePullCommand>(parse({"image", "pull", "x", "--username", "u"}));
  EXPECT_EQ(pull.credentials.username, "u");
  EXPECT_FALSE(pull.credentials.credential);
}

// volume ls works as an alias for list, label values keep every "=" after the first, and compose
// down reaches the remove record.
TEST(CommandLine, VolumeNetworkComposeSystemRecords) {
  sub<VolumeCommands, VolumeListCommand>(parse({"volume", "ls"}));
  auto create = sub<VolumeCommands, VolumeCreateCommand>(
      parse({"volume", "create", "v", "--label", "a=1", "--label", "b=x=y"}));
  EXPECT_EQ(create.label, (std::vector<std::string>{"a=1", "b=x=y"}));
  auto prune = sub<VolumeCommands, VolumePruneCommand>(parse({"volume", "prune"}));
  EXPECT_TRUE(prune.filter.empty());

  auto network = sub<NetworkCommands, NetworkCreateCommand>(parse({"network", "create", "n"}));
  EXPECT_FALSE(network.internal || network.attachable || network.ingress || network.enable_ipv6);

  sub<ComposeCommands, ComposeRemoveCommand>(parse({"compose", "down", "p"}));
  auto up = sub<ComposeCommands, ComposeUpCommand>(
      parse({"compose", "up", "--attach", "p", "--dry-run"}));
  // The project name may follow --attach, and --dry-run after it lands in the shared global
  // options.
  EXPECT_EQ(up.global.project_name, "p");
  EXPECT_TRUE(up.global.dry_run);
  EXPECT_TRUE(up.attach);
  auto stop = sub<ComposeCommands, ComposeStopCommand>(
      parse({"compose", "stop", "p", "--config-files", "a.yml,b.yml", "--service", "s"}));
  EXPECT_EQ(stop.global.config_files, "a.yml,b.yml");
  EXPECT_EQ(stop.service, "s");

  auto system = sub<SystemCommands, SystemPruneCommand>(parse({"system", "prune", "--build-cache"}));
  EXPECT_TRUE(system.build_cache);
  EXPECT_FALSE(system.images);

  auto events = std::get<EventsCommand>(
      parse({"events", "--filter", "type=container", "--filter", "event=start"}).cli->command);
  EXPECT_EQ(events.filter, (std::vector<std::string>{"type=container", "event=start"}));

  auto schema = std::get<SchemaCommand>(parse({"schema"}).cli->command);
  EXPECT_FALSE(schema.rpc);
  EXPECT_FALSE(schema.format);
  auto one = std::get<SchemaCommand>(parse({"schema", "list_image", "--format", "x"}).cli->command);
  EXPECT_EQ(one.rpc, "list_image");
  EXPECT_EQ(one.format, "x");

  auto call = std::get<CallCommand>(parse({"call", "list_container", "{}"}).cli->command);
  EXPECT_EQ(call.rpc, "list_container");
  EXPECT_EQ(call.params, "{}");

  // A host id that happens to be a command name is still just a value.
  EXPECT_EQ((sub<HostCommands, HostUseCommand>(parse({"host", "use", "container"})).host_id),
            "container");
}

// Repeated host ports up to 65535 are collected in a vector, and close accepts port 0.
TEST(CommandLine, TunnelWslHubTrivyRecords) {
  auto create = sub<TunnelCommands, TunnelCreateCommand>(
      parse({"tunnel", "create", "c", "--host-port", "8080", "--host-port", "65535", "--host-ip",
             "127.0.0.1"}));
  EXPECT_EQ(create.host_port, (std::vector<std::uint16_t>{8080, 65535}));
  EXPECT_EQ(create.host_ip, "127.0.0.1");
  auto close = sub<TunnelCommands, TunnelCloseCommand>(
      parse({"tunnel", "close", "c", "--host-port", "0"}));
  EXPECT_EQ(close.host_port, 0);

  auto apply = std::get<WslConfigApplyCommand>(
      std::get<WslConfigCommands>(std::get<WslCommands>(parse({"wsl", "config", "apply", "-"})
                                                            .cli->command)
                                      .command)
          .command);
  EXPECT_EQ(apply.file, "-");

  // --pretty before hub sets only the program's flag, so the tags record's own pretty stays false.
  auto hub = parse({"--pretty", "hub", "tags", "a/b", "--page-size", "0", "--json"});
  const auto& tags = std::get<commands::hub::HubTags>(
      std::get<commands::hub::HubCommand>(hub.cli->command).action);
  EXPECT_EQ(tags.page_size, 0u);
  EXPECT_FALSE(tags.page);
  EXPECT_TRUE(tags.json);
  EXPECT_FALSE(tags.pretty);  // only the sub-command's own flag counts for it
  EXPECT_TRUE(hub.cli->pretty);

  // Given after hub search, --pretty is the sub-command's own flag, and the program's flag stays
  // false.
  auto own = parse({"hub", "search", "x", "--pretty"});
  EXPECT_TRUE(std::get<commands::hub::HubSearch>(
                  std::get<commands::hub::HubCommand>(own.cli->command).action)
                  .pretty);
  EXPECT_FALSE(own.cli->pretty);

  auto install = std::get<commands::trivy::TrivyInstall>(
      std::get<commands::trivy::TrivyCommand>(parse({"trivy", "install", "--version", "v1"})
                                                  .cli->command)
          .action);
  EXPECT_EQ(install.version, "v1");
}

// Namespaced kinds share one record type that the kind field tells apart, and the namespace keeps
// its spaces as typed. A tail of 0 is accepted, and --type fills event_type where --event-type was
// refused. Resource ids are left for the handler to judge, and deployment list accepts a
// --namespace that node list refuses.
TEST(CommandLine, K8sRecordsKeepTheKindAndTheTextAsTyped) {
  auto get = parse({"k8s", "secret", "get", "NAME", "--namespace", " Team "});
  const auto& k8s = std::get<K8sCommands>(get.cli->command);
  const auto& named = std::get<K8sNamedResourceCommands>(k8s.command);
  EXPECT_EQ(named.kind, K8sNamespacedKind::Secret);
  const auto& secret = std::get<K8sResourceGetCommand>(named.command);
  EXPECT_EQ(secret.name, "NAME");
  EXPECT_EQ(secret.target.namespace_, " Team ");

  auto crd = std::get<K8sClusterScopedResourceCommands>(
      std::get<K8sCommands>(parse({"k8s", "crd", "list", "--cluster", "c"}).cli->command).command);
  EXPECT_EQ(crd.kind, K8sClusterScopedKind::Crd);

  auto logs = std::get<K8sPodLogsArgs>(
      std::get<K8sPodCommands>(
          std::get<K8sCommands>(
              parse({"k8s", "pod", "logs", "web", "--tail-lines", "0", "--previous"}).cli->command)
              .command)
          .command);
  EXPECT_EQ(logs.tail_lines, 0u);
  EXPECT_TRUE(logs.previous);
  EXPECT_FALSE(logs.timestamps);

  auto events = std::get<K8sEventListArgs>(
      std::get<K8sEventCommands>(
          std::get<K8sCommands>(parse({"k8s", "event", "list", "--type", "Warning"}).cli->command)
              .command)
          .command);
  EXPECT_EQ(events.event_type, "Warning");

  EXPECT_TRUE(parse({"k8s", "resource", "list", "pods"}).cli);  // the handler judges the id
  EXPECT_TRUE(parse({"k8s", "deployment", "list", "--namespace", "y"}).cli);
}
