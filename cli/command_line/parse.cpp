/*
 * Builds a CLI11 parser for the program and turns an argument list into either the parsed command
 * line or an exit code. The root app carries the global options `--pretty`, `--host` and `--yes`,
 * and a `Tree` hangs command groups and leaf commands under it. Each leaf binds its options to a
 * record of its own, and a wrap function nests that record into the `Commands` variant, for
 * example `K8sCommands` around `K8sPodCommands`. Depending on `TreeScope`, a command's contents
 * are declared at once or only when the parser enters it. After parsing, `Tree::chosen` follows
 * the chosen sub-commands down to the leaf whose record becomes `cli.command`, and a group reached
 * without a sub-command prints its help instead.
 */
#include "cli/command_line/parse.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <ostream>

#include <CLI/CLI.hpp>

#include "base/version.hpp"
#include "cli/command_line/decimal.hpp"

namespace kestrelyn::cli::command_line {

namespace {

// "--driver-opt" gives "DRIVER_OPT": the value name of an option is its name in capitals.
std::string value_name(std::string_view option) {
  while (!option.empty() && option.front() == '-') option.remove_prefix(1);
  // Leading dashes are stripped first, so "--page-size" walks "page-size" and builds "PAGE_SIZE";
  // a name without dashes, such as "RPC", keeps its letters and is only upper-cased.
  std::string name;
  // Each dash becomes an underscore and every other character goes through `std::toupper`, so
  // digits and underscores pass unchanged, as in "--enable-ipv6" giving "ENABLE_IPV6".
  for (char c : option) name += c == '-' ? '_' : static_cast<char>(std::toupper(c));
  return name;
}

// Positionals are always required, and their help shows no value placeholder because the empty
// type name replaces it; the name itself is already written in capitals.
void positional(CLI::App& app, const char* name, std::string& field) {
  app.add_option(name, field)->required()->type_name("");
}

// For optional text, the field stays unset when the option is absent. `value` replaces the derived
// placeholder when one name would read badly, as `--type` does with "EVENT_TYPE".
void text(CLI::App& app, const char* name, std::optional<std::string>& field,
          std::string value = {}) {
  app.add_option(name, field)->type_name(value.empty() ? value_name(name) : value);
}

// The plain-string overload returns the option so callers can chain `required()` or
// `capture_default_str()`; when the option is absent the field keeps whatever the record started
// with.
CLI::Option* text(CLI::App& app, const char* name, std::string& field) {
  return app.add_option(name, field)->type_name(value_name(name));
}

// Each occurrence adds one value; a comma inside a value does not split it.
CLI::Option* list(CLI::App& app, const char* name, std::vector<std::string>& field) {
  // With extra args disabled, "--label a=1 --label b=2" gives {"a=1", "b=2"}, while in "--label
  // a=1 b=2" the "b=2" is left for the rest of the parse instead of joining the list.
  return app.add_option(name, field)->allow_extra_args(false)->type_name(value_name(name));
}

CLI::Option* flag(CLI::App& app, const char* name, bool& field) {
  // Disabling flag override refuses a flag given with a value, such as "--json=false", so each
  // flag can only switch its field on.
  return app.add_flag(name, field)->disable_flag_override();
}

// Shared by every numeric option: `parse_decimal` decides what counts as a number of type `T`, and
// any text it rejects becomes a CLI11 `ConversionError` naming the text and the option, which
// `parse` turns into exit code 2.
template <class T>
T decimal_or_throw(const std::string& text, const std::string& option) {
  auto value = parse_decimal<T>(text);
  if (!value) throw CLI::ConversionError(text, option);
  return *value;
}

// The option is read as raw text and converted by `decimal_or_throw`, so numbers follow
// `parse_decimal` rather than CLI11's own conversion; the callback runs only when the option
// appears, so the optional stays empty otherwise.
template <class T>
CLI::Option* number(CLI::App& app, const std::string& name, std::optional<T>& field,
                    std::string value = {}) {
  // `field` is captured by reference and points into a record that a `shared_ptr` in `Tree::leaf`
  // keeps alive; `name` is captured by copy because the argument is often a temporary built from a
  // string literal.
  return app
      .add_option_function<std::string>(
          name, [&field, name](const std::string& text) { field = decimal_or_throw<T>(text, name); })
      ->type_name(value.empty() ? value_name(name) : value);
}

// Same as the overload above, but for a plain field that keeps its initial value when the option
// is absent, as with `--host-port` on `tunnel close`, where it is marked required instead.
template <class T>
CLI::Option* number(CLI::App& app, const std::string& name, T& field) {
  return app
      .add_option_function<std::string>(
          name, [&field, name](const std::string& text) { field = decimal_or_throw<T>(text, name); })
      ->type_name(value_name(name));
}

// The callback receives every occurrence's text at once, so "--host-port 8080 --host-port 9090"
// arrives as {"8080", "9090"} and becomes {8080, 9090}.
template <class T>
CLI::Option* numbers(CLI::App& app, const std::string& name, std::vector<T>& field) {
  return app
      .add_option_function<std::vector<std::string>>(
          name,
          [&field, name](const std::vector<std::string>& texts) {
            // Clearing first makes the vector hold exactly the values given on the command line,
            // with none left from before.
            field.clear();
            // The first text that fails to convert throws, so a single bad element fails the whole
            // parse rather than being skipped.
            for (const auto& text : texts) field.push_back(decimal_or_throw<T>(text, name));
          })
      ->allow_extra_args(false)
      ->type_name(value_name(name));
}

// Builds the tree and remembers, for each leaf command, how to turn what the parser filled
// into the parsed command line. Every leaf fills a record of its own, owned here.
//
// A command starts as its name and description alone, which is all its parent's help shows.
// What it holds (its sub-commands, or its options and the record they fill) is declared when
// the parser enters it: CLI11 calls an app's pre-parse callback on entry, before reading any of
// its arguments, and only ever looks up the names of the sub-commands of the apps it has
// entered. So a run builds the commands its arguments reach and their siblings' names, and
// parses exactly as the whole tree would.
class Tree {
 public:
  using Fill = std::function<void(Tree&, CLI::App*)>;

  // `root` is held by reference and must outlive the tree. With `TreeScope::Whole`, every command
  // is declared during construction of the groups; any other scope defers each command's contents
  // to its pre-parse callback.
  Tree(CLI::App& root, TreeScope scope) : root_(root), scope_(scope) {}

  // A group carries no description. Allowing zero or one sub-command means a bare group still
  // parses without error, and `chosen` reports it so `parse` can print that group's help.
  void group(CLI::App* parent, const char* name, Fill fill) {
    auto* app = parent->add_subcommand(name);
    app->require_subcommand(0, 1);
    on_entry(app, std::move(fill));
  }

  // `Record` is default-constructed on entry, `declare` binds the app's options to its fields, and
  // the leaf registers a thunk that moves the filled record into `wrap` to get a `Commands` value.
  template <class Record, class Declare, class Wrap>
  CLI::App* leaf(CLI::App* parent, const char* name, Declare declare, Wrap wrap,
                 std::string description = {}) {
    // `description` is empty unless the caller gives one, as the hub and trivy leaves do; it is
    // what the parent's help lists beside the name.
    auto* app = parent->add_subcommand(name, std::move(description));
    on_entry(app, [declare, wrap](Tree& tree, CLI::App* app) {
      // The record sits in a `shared_ptr` because the option callbacks hold references into it and
      // `std::function` needs a copyable callable; the thunk's copy keeps it alive after this
      // lambda returns.
      auto record = std::make_shared<Record>();
      declare(*app, *record);
      // Keyed by app pointer, so aliases such as "ls" and "list" are separate leaves with separate
      // records. The thunk moves out of the record, so it gives a meaningful result only once per
      // parse, which is how `chosen` uses it.
      tree.leaves_[app] = [record, wrap]() -> Commands { return wrap(std::move(*record)); };
    });
    // The app is returned so callers can move an alias out of the help listing with `group("")`.
    return app;
  }

  // Where the parse stopped: the leaf's command, or the group that lacks its sub-command.
  std::variant<Commands, const CLI::App*> chosen() const {
    const CLI::App* at = &root_;
    for (;;) {
      // A leaf is recognised only by its entry in `leaves_`; in a lazy scope only leaves the
      // parser entered have one, and those are the only ones this walk can reach.
      if (auto found = leaves_.find(at); found != leaves_.end()) return found->second();
      // After parsing, `get_subcommands` yields the sub-commands actually given, and since each
      // group and the root allow at most one, `front()` is the single path onward.
      auto below = at->get_subcommands();
      if (below.empty()) return at;
      at = below.front();
    }
  }

 private:
  template <class Declare>
  void on_entry(CLI::App* app, Declare declare) {
    if (scope_ == TreeScope::Whole) {
      declare(*this, app);
      return;
    }
    // The callback captures `this`, so the tree must still exist when `root.parse` runs; `parse`
    // keeps both in the same scope.
    app->preparse_callback(
        [this, app, declare = std::move(declare)](std::size_t) { declare(*this, app); });
  }

  CLI::App& root_;
  TreeScope scope_;
  // Maps each declared leaf app to the thunk that yields its wrapped command; groups never appear
  // here, which is how `chosen` tells leaves from groups.
  std::map<const CLI::App*, std::function<Commands()>> leaves_;
};

// Declaration for leaves that take no arguments; being generic, it fits any record type.
auto nothing = [](CLI::App&, auto&) {};

template <class Sub>
Commands container(Sub sub) {
  return ContainerCommands{std::move(sub)};
}

// Shared by every container command whose only argument is the required container NAME.
void declare_name(CLI::App& app, ContainerNameCommand& r) { positional(app, "NAME", r.name); }

void container_commands(Tree& tree, CLI::App* family) {
  // Generic so that one wrap serves every container record type, each becoming a
  // `ContainerCommands` inside `Commands`.
  auto wrap = [](auto sub) { return container(std::move(sub)); };
  tree.leaf<ContainerListCommand>(family, "list", nothing, wrap);
  tree.leaf<ContainerInspectCommand>(family, "inspect", declare_name, wrap);
  tree.leaf<ContainerBackupTargetsCommand>(family, "backup-targets", declare_name, wrap);
  tree.leaf<BackupPreviewCommand>(
      family, "backup-preview",
      [](CLI::App& app, BackupPreviewCommand& r) { positional(app, "ARCHIVE", r.archive); }, wrap);
  tree.leaf<BackupCommand>(
      family, "backup",
      [](CLI::App& app, BackupCommand& r) {
        positional(app, "CONTAINER", r.container);
        text(app, "--output", r.output)->required();
        auto* pause = flag(app, "--pause", r.pause);
        auto* no_pause = flag(app, "--no-pause", r.no_pause);
        // Giving both `--pause` and `--no-pause` fails the parse; giving neither is allowed, and
        // the record's fields stay as they started.
        pause->excludes(no_pause);
        no_pause->excludes(pause);
        // Each occurrence is one value, converted through `parse_decimal` into the vector's
        // element type.
        numbers(app, "--include-bind-mount", r.include_bind_mount);
        flag(app, "--include-all-safe-bind-mounts", r.include_all_safe_bind_mounts);
        flag(app, "--force", r.force);
        flag(app, "--json", r.json);
      },
      wrap);
  tree.leaf<RestoreCommand>(
      family, "restore",
      [](CLI::App& app, RestoreCommand& r) {
        positional(app, "ARCHIVE", r.archive);
        text(app, "--name", r.name);
        // The word is checked by hand instead of with a CLI11 validator, so the record gets the
        // enum directly; `r` is captured by reference and lives as long as the record's
        // `shared_ptr`.
        app.add_option_function<std::string>(
               "--volume-strategy",
               [&r](const std::string& word) {
                 // Exact words only: "Skip" is refused, not folded.
                 if (word == "rename") {
                   r.volume_strategy = ipc::VolumeConflictStrategy::Rename;
                 } else if (word == "skip") {
                   r.volume_strategy = ipc::VolumeConflictStrategy::Skip;
                 } else if (word == "overwrite") {
                   r.volume_strategy = ipc::VolumeConflictStrategy::Overwrite;
                 } else {
                   // Any other word, including an empty one, fails the parse with exit code 2.
                   throw CLI::ConversionError(word, "--volume-strategy");
                 }
               })
            ->type_name("VOLUME_STRATEGY");
        // Each of these repeatable options takes one value per occurrence, so a value containing
        // commas stays whole.
        list(app, "--port", r.port);
        list(app, "--bind-mount", r.bind_mount);
        list(app, "--bind-mount-no-data", r.bind_mount_no_data);
        flag(app, "--json", r.json);
      },
      wrap);
  tree.leaf<ContainerStartCommand>(family, "start", declare_name, wrap);
  tree.leaf<ContainerStopCommand>(
      family, "stop",
      [](CLI::App& app, ContainerStopCommand& r) {
        positional(app, "NAME", r.name);
        // `stop` and `restart` declare the same NAME and `--timeout` but fill different record
        // types, which is why they do not share a declare function.
        number(app, "--timeout", r.timeout);
      },
      wrap);
  tree.leaf<ContainerRestartCommand>(
      family, "restart",
      [](CLI::App& app, ContainerRestartCommand& r) {
        positional(app, "NAME", r.name);
        number(app, "--timeout", r.timeout);
      },
      wrap);
  tree.leaf<ContainerPauseCommand>(family, "pause", declare_name, wrap);
  tree.leaf<ContainerUnpauseCommand>(family, "unpause", declare_name, wrap);
  tree.leaf<ContainerRemoveCommand>(
      family, "remove",
      [](CLI::App& app, ContainerRemoveCommand& r) {
        positional(app, "NAME", r.name);
        flag(app, "--force", r.force);
        flag(app, "--volumes", r.volumes);
      },
      wrap);
  tree.leaf<ContainerRenameCommand>(
      family, "rename",
      [](CLI::App& app, ContainerRenameCommand& r) {
        positional(app, "NAME", r.name);
        positional(app, "NEW_NAME", r.new_name);
      },
      wrap);
  tree.leaf<ContainerCreateCommand>(
      family, "create",
      [](CLI::App& app, ContainerCreateCommand& r) {
        positional(app, "NAME", r.name);
        positional(app, "IMAGE", r.image);
        text(app, "--platform", r.platform);
        text(app, "--config", r.config);
      },
      wrap);
  tree.leaf<ContainerCommitCommand>(
      family, "commit",
      [](CLI::App& app, ContainerCommitCommand& r) {
        positional(app, "NAME", r.name);
        text(app, "--repo", r.repo);
        text(app, "--tag", r.tag);
        text(app, "--comment", r.comment);
        text(app, "--author", r.author);
        flag(app, "--pause", r.pause);
      },
      wrap);
  tree.leaf<LogsCommand>(
      family, "logs",
      [](CLI::App& app, LogsCommand& r) {
        positional(app, "CONTAINER", r.container);
        // Short and long spellings set the same field, and since flags never use `value_name`, the
        // comma-joined name causes no odd placeholder.
        flag(app, "-f,--follow", r.follow);
        text(app, "--tail", r.tail);
        text(app, "--since", r.since);
        text(app, "--until", r.until);
        flag(app, "-t,--timestamps", r.timestamps);
        flag(app, "--json", r.json);
      },
      wrap);
  tree.leaf<StatsCommand>(
      family, "stats",
      [](CLI::App& app, StatsCommand& r) { positional(app, "CONTAINER", r.container); }, wrap);
  tree.leaf<TerminalCommand>(
      family, "terminal",
      [](CLI::App& app, TerminalCommand& r) {
        positional(app, "CONTAINER", r.container);
        // `capture_default_str` shows the field's current value, which is whatever the fresh
        // record starts with, as the default in this command's help.
        text(app, "--shell", r.shell)->capture_default_str();
        text(app, "--user", r.user);
      },
      wrap);
}

// Shared by `image pull` and `image push`; the three credential options fill the nested
// `credentials` record.
void declare_transfer(CLI::App& app, ImageTransferCommand& r) {
  positional(app, "IMAGE", r.image);
  text(app, "--tag", r.tag);
  text(app, "--username", r.credentials.username);
  text(app, "--credential", r.credentials.credential);
  text(app, "--serveraddress", r.credentials.serveraddress);
  flag(app, "--json", r.json);
}

void declare_build(CLI::App& app, ImageBuildCommand& r) {
  positional(app, "DOCKERFILE_PATH", r.dockerfile_path);
  text(app, "--context-path", r.context_path);
  text(app, "--dockerfile", r.dockerfile)->capture_default_str();
  // `--tag` fills the field `t`, and its placeholder is set to "T" instead of the derived "TAG".
  text(app, "--tag", r.t)->required()->type_name("T");
  text(app, "--extrahosts", r.extrahosts);
  text(app, "--remote", r.remote);
  flag(app, "-q,--q", r.q);
  flag(app, "--nocache", r.nocache);
  list(app, "--cachefrom", r.cachefrom);
  flag(app, "--pull", r.pull);
  flag(app, "--rm", r.rm);
  flag(app, "--forcerm", r.forcerm);
  number(app, "--memory", r.memory);
  number(app, "--memswap", r.memswap);
  number(app, "--cpushares", r.cpushares);
  text(app, "--cpusetcpus", r.cpusetcpus);
  number(app, "--cpuperiod", r.cpuperiod);
  number(app, "--cpuquota", r.cpuquota);
  list(app, "--buildargs", r.buildargs);
  number(app, "--shmsize", r.shmsize);
  flag(app, "--squash", r.squash);
  list(app, "--labels", r.labels);
  text(app, "--networkmode", r.networkmode);
  text(app, "--platform", r.platform);
  text(app, "--target", r.target);
  // The build's own --version, the builder version; it shadows the program's version flag.
  text(app, "--version", r.version);
  flag(app, "--json", r.json);
}

void image_commands(Tree& tree, CLI::App* family) {
  // Unlike the container family, the wrap builds `ImageCommands` inline and states the `Commands`
  // return type.
  auto wrap = [](auto sub) -> Commands { return ImageCommands{std::move(sub)}; };
  // Shared by `inspect` and `history`, both of which take only the IMAGE positional.
  auto declare_image = [](CLI::App& app, ImageNameCommand& r) { positional(app, "IMAGE", r.image); };
  tree.leaf<ImageListCommand>(family, "list", nothing, wrap);
  tree.leaf<ImageInspectCommand>(family, "inspect", declare_image, wrap);
  tree.leaf<ImageRemoveCommand>(
      family, "remove",
      [](CLI::App& app, ImageRemoveCommand& r) {
        positional(app, "IMAGE", r.image);
        flag(app, "--force", r.force);
        flag(app, "--noprune", r.noprune);
      },
      wrap);
  tree.leaf<ImageTagCommand>(
      family, "tag",
      [](CLI::App& app, ImageTagCommand& r) {
        positional(app, "IMAGE", r.image);
        positional(app, "REPO", r.repo);
        text(app, "--tag", r.tag);
      },
      wrap);
  tree.leaf<ImageHistoryCommand>(family, "history", declare_image, wrap);
  tree.leaf<ImageSearchCommand>(
      family, "search", [](CLI::App& app, ImageSearchCommand& r) { positional(app, "TERM", r.term); },
      wrap);
  tree.leaf<ImagePruneCommand>(
      family, "prune", [](CLI::App& app, ImagePruneCommand& r) { list(app, "--filter", r.filter); },
      wrap);
  tree.leaf<ImageExportCommand>(
      family, "export",
      [](CLI::App& app, ImageExportCommand& r) {
        positional(app, "IMAGE", r.image);
        positional(app, "SAVE_PATH", r.save_path);
      },
      wrap);
  tree.leaf<ImageImportCommand>(
      family, "import",
      [](CLI::App& app, ImageImportCommand& r) {
        positional(app, "SOURCE", r.source);
        flag(app, "--quiet", r.quiet);
      },
      wrap);
  tree.leaf<ImagePullCommand>(family, "pull", declare_transfer, wrap);
  tree.leaf<ImagePushCommand>(family, "push", declare_transfer, wrap);
  tree.leaf<ImageBuildCommand>(family, "build", declare_build, wrap);
}

void volume_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return VolumeCommands{std::move(sub)}; };
  tree.leaf<VolumeListCommand>(family, "list", nothing, wrap);
  // "ls" works like "list" but stays out of the help listing.
  tree.leaf<VolumeListCommand>(family, "ls", nothing, wrap)->group("");
  tree.leaf<VolumeInspectCommand>(
      family, "inspect",
      [](CLI::App& app, VolumeNameCommand& r) { positional(app, "NAME", r.name); }, wrap);
  tree.leaf<VolumeCreateCommand>(
      family, "create",
      [](CLI::App& app, VolumeCreateCommand& r) {
        positional(app, "NAME", r.name);
        text(app, "--driver", r.driver);
        list(app, "--driver-opt", r.driver_opt);
        list(app, "--label", r.label);
      },
      wrap);
  tree.leaf<VolumeRemoveCommand>(
      family, "remove",
      [](CLI::App& app, VolumeRemoveCommand& r) {
        positional(app, "NAME", r.name);
        flag(app, "--force", r.force);
      },
      wrap);
  tree.leaf<VolumePruneCommand>(
      family, "prune", [](CLI::App& app, VolumePruneCommand& r) { list(app, "--filter", r.filter); },
      wrap);
}

void network_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return NetworkCommands{std::move(sub)}; };
  auto declare_id = [](CLI::App& app, NetworkIdCommand& r) { positional(app, "ID", r.id); };
  tree.leaf<NetworkListCommand>(family, "list", nothing, wrap);
  tree.leaf<NetworkInspectCommand>(family, "inspect", declare_id, wrap);
  tree.leaf<NetworkCreateCommand>(
      family, "create",
      [](CLI::App& app, NetworkCreateCommand& r) {
        positional(app, "NAME", r.name);
        text(app, "--driver", r.driver);
        flag(app, "--internal", r.internal);
        flag(app, "--attachable", r.attachable);
        flag(app, "--ingress", r.ingress);
        flag(app, "--enable-ipv6", r.enable_ipv6);
        list(app, "--option", r.option);
        list(app, "--label", r.label);
      },
      wrap);
  tree.leaf<NetworkRemoveCommand>(family, "remove", declare_id, wrap);
  tree.leaf<NetworkConnectCommand>(
      family, "connect",
      [](CLI::App& app, NetworkConnectCommand& r) {
        positional(app, "ID", r.id);
        positional(app, "CONTAINER", r.container);
      },
      wrap);
  tree.leaf<NetworkDisconnectCommand>(
      family, "disconnect",
      [](CLI::App& app, NetworkDisconnectCommand& r) {
        positional(app, "ID", r.id);
        positional(app, "CONTAINER", r.container);
        flag(app, "--force", r.force);
      },
      wrap);
}

// Fills the nested `global` record shared by the compose commands that take a project and its
// files; `remove`, `down` and `deploy` declare their own positionals instead.
void declare_compose_global(CLI::App& app, ComposeGlobalCommandArgs& r) {
  positional(app, "PROJECT_NAME", r.project_name);
  text(app, "--working-dir", r.working_dir);
  text(app, "--config-files", r.config_files);
  text(app, "--env-file", r.env_file);
  text(app, "--profile", r.profile);
  text(app, "--progress", r.progress);
  flag(app, "--dry-run", r.dry_run);
}

// Used by `restart`, `stop` and `start`, which differ only in their record types.
void declare_compose_service(CLI::App& app, ComposeServiceCommand& r) {
  declare_compose_global(app, r.global);
  text(app, "--service", r.service);
}

void declare_compose_remove(CLI::App& app, ComposeRemoveCommand& r) {
  positional(app, "PROJECT_NAME", r.project_name);
  flag(app, "--remove-volumes", r.remove_volumes);
}

void compose_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return ComposeCommands{std::move(sub)}; };
  tree.leaf<ComposeListCommand>(family, "list", nothing, wrap);
  tree.leaf<ComposePullCommand>(
      family, "pull",
      [](CLI::App& app, ComposePullCommand& r) {
        declare_compose_global(app, r.global);
        // `pull` has its own record with `--json`, so it declares the global options and
        // `--service` itself rather than through `declare_compose_service`.
        text(app, "--service", r.service);
        flag(app, "--json", r.json);
      },
      wrap);
  tree.leaf<ComposeUpCommand>(
      family, "up",
      [](CLI::App& app, ComposeUpCommand& r) {
        declare_compose_global(app, r.global);
        auto* detach = flag(app, "--detach", r.detach);
        auto* attach = flag(app, "--attach", r.attach);
        // Giving both `--detach` and `--attach` fails the parse; giving neither is allowed.
        detach->excludes(attach);
        attach->excludes(detach);
      },
      wrap);
  tree.leaf<ComposeRestartCommand>(family, "restart", declare_compose_service, wrap);
  tree.leaf<ComposeStopCommand>(family, "stop", declare_compose_service, wrap);
  tree.leaf<ComposeStartCommand>(family, "start", declare_compose_service, wrap);
  tree.leaf<ComposeRemoveCommand>(family, "remove", declare_compose_remove, wrap);
  // "down" works like "remove" but stays out of the help listing.
  tree.leaf<ComposeRemoveCommand>(family, "down", declare_compose_remove, wrap)->group("");
  tree.leaf<ComposeDeployCommand>(
      family, "deploy",
      [](CLI::App& app, ComposeDeployCommand& r) {
        positional(app, "PROJECT_NAME", r.project_name);
        positional(app, "COMPOSE_FILE", r.compose_file);
        list(app, "--env", r.env);
      },
      wrap);
}

// `events` is a leaf directly under the root, and its record is itself an alternative of
// `Commands`, so the wrap only converts it.
void build_events(Tree& tree, CLI::App* root) {
  tree.leaf<EventsCommand>(
      root, "events",
      [](CLI::App& app, EventsCommand& r) {
        text(app, "--since", r.since);
        text(app, "--until", r.until);
        list(app, "--filter", r.filter);
      },
      [](EventsCommand r) -> Commands { return r; });
}

void host_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return HostCommands{std::move(sub)}; };
  tree.leaf<HostCurrentCommand>(family, "current", nothing, wrap);
  tree.leaf<HostUseCommand>(
      family, "use", [](CLI::App& app, HostUseCommand& r) { positional(app, "HOST_ID", r.host_id); },
      wrap);
}

void hub_commands(Tree& tree, CLI::App* family) {
  using namespace commands::hub;
  // Hub actions are wrapped as `HubCommand`, and each leaf passes a description that appears in
  // the `hub` help listing.
  auto wrap = [](auto action) -> Commands { return HubCommand{std::move(action)}; };
  tree.leaf<HubSearch>(
      family, "search",
      [](CLI::App& app, HubSearch& r) {
        positional(app, "QUERY", r.query);
        number(app, "--page", r.page);
        number(app, "--page-size", r.page_size);
        flag(app, "--json", r.json);
        flag(app, "--pretty", r.pretty);
      },
      wrap, "Search Docker Hub repositories");
  tree.leaf<HubImage>(
      family, "image",
      [](CLI::App& app, HubImage& r) {
        positional(app, "TARGET", r.target);
        flag(app, "--json", r.json);
        flag(app, "--pretty", r.pretty);
      },
      wrap, "Show repository metadata for `<namespace>/<name>`");
  tree.leaf<HubTags>(
      family, "tags",
      [](CLI::App& app, HubTags& r) {
        positional(app, "TARGET", r.target);
        number(app, "--page", r.page);
        number(app, "--page-size", r.page_size);
        flag(app, "--json", r.json);
        flag(app, "--pretty", r.pretty);
      },
      wrap, "List published tags for `<namespace>/<name>`");
}

// Adds the optional `--cluster` and `--namespace` used by namespaced k8s commands; the record
// field is `namespace_`.
void declare_target(CLI::App& app, K8sTargetArgs& r) {
  text(app, "--cluster", r.cluster);
  text(app, "--namespace", r.namespace_);
}

// Only `--cluster`, for k8s commands that are not tied to a namespace.
void declare_cluster_target(CLI::App& app, K8sClusterTargetArgs& r) {
  text(app, "--cluster", r.cluster);
}

void declare_named_target(CLI::App& app, K8sNamedTargetArgs& r) {
  positional(app, "NAME", r.name);
  declare_target(app, r.target);
}

// Same as `declare_named_target` but without `--namespace`, for named cluster-scoped resources.
void declare_cluster_named_target(CLI::App& app, K8sClusterNamedTargetArgs& r) {
  positional(app, "NAME", r.name);
  text(app, "--cluster", r.cluster);
}

// Outer wrap for every k8s leaf; sub-families nest their own type inside, as in
// `k8s(K8sPodCommands{...})`.
template <class Sub>
Commands k8s(Sub sub) {
  return K8sCommands{std::move(sub)};
}

void k8s_cluster_commands(Tree& tree, CLI::App* cluster) {
  // Two-level wrap: a cluster record becomes `K8sClusterCommands`, then `K8sCommands`, then
  // `Commands`.
  auto in_cluster = [](auto sub) { return k8s(K8sClusterCommands{std::move(sub)}); };
  tree.leaf<K8sClusterListCommand>(cluster, "list", nothing, in_cluster);
  tree.leaf<K8sClusterCurrentCommand>(cluster, "current", nothing, in_cluster);
  tree.leaf<K8sClusterUseCommand>(
      cluster, "use",
      [](CLI::App& app, K8sClusterUseCommand& r) { positional(app, "CLUSTER_ID", r.cluster_id); },
      in_cluster);
}

void k8s_namespace_commands(Tree& tree, CLI::App* names) {
  auto in_namespace = [](auto sub) { return k8s(K8sNamespaceCommands{std::move(sub)}); };
  tree.leaf<K8sNamespaceListCommand>(names, "list", declare_cluster_target, in_namespace);
  tree.leaf<K8sNamespaceCurrentCommand>(names, "current", declare_cluster_target, in_namespace);
  tree.leaf<K8sNamespaceUseArgs>(
      names, "use",
      [](CLI::App& app, K8sNamespaceUseArgs& r) {
        positional(app, "NAMESPACE", r.namespace_);
        declare_cluster_target(app, r.target);
      },
      in_namespace);
}

void k8s_pod_commands(Tree& tree, CLI::App* pod) {
  auto in_pod = [](auto sub) { return k8s(K8sPodCommands{std::move(sub)}); };
  tree.leaf<K8sPodListCommand>(pod, "list", declare_target, in_pod);
  tree.leaf<K8sPodGetCommand>(pod, "get", declare_named_target, in_pod);
  tree.leaf<K8sPodLogsArgs>(
      pod, "logs",
      [](CLI::App& app, K8sPodLogsArgs& r) {
        positional(app, "NAME", r.name);
        declare_target(app, r.target);
        text(app, "--container", r.container);
        flag(app, "--previous", r.previous);
        // The tail line count goes through `parse_decimal`; text it rejects fails the parse.
        number(app, "--tail-lines", r.tail_lines);
        text(app, "--since-time", r.since_time);
        flag(app, "--timestamps", r.timestamps);
      },
      in_pod);
}

void k8s_event_commands(Tree& tree, CLI::App* event) {
  tree.leaf<K8sEventListArgs>(
      event, "list",
      [](CLI::App& app, K8sEventListArgs& r) {
        declare_target(app, r.target);
        // The explicit placeholder replaces "TYPE", which is what `value_name` would derive from
        // "--type".
        text(app, "--type", r.event_type, "EVENT_TYPE");
        text(app, "--involved-kind", r.involved_kind);
      },
      [](K8sEventListArgs r) { return k8s(K8sEventCommands{std::move(r)}); });
}

void k8s_api_resource_commands(Tree& tree, CLI::App* api) {
  tree.leaf<K8sApiResourceListCommand>(api, "list", declare_cluster_target,
                                       [](K8sApiResourceListCommand r) {
                                         return k8s(K8sApiResourceCommands{std::move(r)});
                                       });
}

void k8s_resource_commands(Tree& tree, CLI::App* resource) {
  auto in_resource = [](auto sub) { return k8s(K8sGenericResourceCommands{std::move(sub)}); };
  tree.leaf<K8sGenericResourceListArgs>(
      resource, "list",
      [](CLI::App& app, K8sGenericResourceListArgs& r) {
        positional(app, "API_RESOURCE", r.api_resource);
        declare_target(app, r.target);
      },
      in_resource);
  tree.leaf<K8sGenericResourceYamlArgs>(
      resource, "yaml",
      [](CLI::App& app, K8sGenericResourceYamlArgs& r) {
        positional(app, "API_RESOURCE", r.api_resource);
        positional(app, "NAME", r.name);
        declare_target(app, r.target);
        flag(app, "--json", r.json);
      },
      in_resource);
}

void k8s_commands(Tree& tree, CLI::App* family) {
  // A resource kind's commands are declared when the kind is named, so its own fill keeps the
  // kind by value.
  auto namespaced = [&tree, family](const char* name, K8sNamespacedKind kind) {
    // `kind` is captured by value because the fill may run later, from the group's pre-parse
    // callback, after this helper has returned.
    tree.group(family, name, [kind](Tree& tree, CLI::App* group) {
      // Example: "k8s secret get db" gives `K8sCommands{K8sNamedResourceCommands{Secret, get
      // record with name "db"}}`, with `--cluster` and `--namespace` left unset when absent.
      auto wrap = [kind](auto sub) { return k8s(K8sNamedResourceCommands{kind, std::move(sub)}); };
      tree.leaf<K8sResourceListCommand>(group, "list", declare_target, wrap);
      tree.leaf<K8sResourceGetCommand>(group, "get", declare_named_target, wrap);
    });
  };
  auto cluster_scoped = [&tree, family](const char* name, K8sClusterScopedKind kind) {
    // Same as `namespaced`, but the list leaf takes only `--cluster` and the get leaf takes NAME
    // and `--cluster`, with no `--namespace`.
    tree.group(family, name, [kind](Tree& tree, CLI::App* group) {
      auto wrap = [kind](auto sub) {
        return k8s(K8sClusterScopedResourceCommands{kind, std::move(sub)});
      };
      tree.leaf<K8sClusterScopedListCommand>(group, "list", declare_cluster_target, wrap);
      tree.leaf<K8sClusterScopedGetCommand>(group, "get", declare_cluster_named_target, wrap);
    });
  };

  // Plain functions such as `k8s_cluster_commands` convert to `Tree::Fill`, so a sub-family is
  // declared only when its group is entered under lazy scope.
  tree.group(family, "cluster", k8s_cluster_commands);
  tree.group(family, "namespace", k8s_namespace_commands);
  tree.leaf<K8sOverviewCommand>(family, "overview", declare_target,
                                [](K8sOverviewCommand r) { return k8s(std::move(r)); });
  tree.group(family, "pod", k8s_pod_commands);
  namespaced("deployment", K8sNamespacedKind::Deployment);
  namespaced("service", K8sNamespacedKind::Service);
  tree.group(family, "event", k8s_event_commands);
  namespaced("statefulset", K8sNamespacedKind::StatefulSet);
  namespaced("daemonset", K8sNamespacedKind::DaemonSet);
  namespaced("job", K8sNamespacedKind::Job);
  namespaced("cronjob", K8sNamespacedKind::CronJob);
  namespaced("replicaset", K8sNamespacedKind::ReplicaSet);
  namespaced("ingress", K8sNamespacedKind::Ingress);
  namespaced("endpoint", K8sNamespacedKind::Endpoint);
  namespaced("endpointslice", K8sNamespacedKind::EndpointSlice);
  namespaced("networkpolicy", K8sNamespacedKind::NetworkPolicy);
  namespaced("configmap", K8sNamespacedKind::ConfigMap);
  namespaced("secret", K8sNamespacedKind::Secret);
  namespaced("pvc", K8sNamespacedKind::Pvc);
  namespaced("serviceaccount", K8sNamespacedKind::ServiceAccount);
  namespaced("role", K8sNamespacedKind::Role);
  namespaced("rolebinding", K8sNamespacedKind::RoleBinding);
  cluster_scoped("node", K8sClusterScopedKind::Node);
  cluster_scoped("pv", K8sClusterScopedKind::Pv);
  cluster_scoped("storageclass", K8sClusterScopedKind::StorageClass);
  cluster_scoped("clusterrole", K8sClusterScopedKind::ClusterRole);
  cluster_scoped("clusterrolebinding", K8sClusterScopedKind::ClusterRoleBinding);
  cluster_scoped("crd", K8sClusterScopedKind::Crd);
  tree.group(family, "api-resource", k8s_api_resource_commands);
  tree.group(family, "resource", k8s_resource_commands);
}

void build_schema(Tree& tree, CLI::App* root) {
  tree.leaf<SchemaCommand>(
      root, "schema",
      [](CLI::App& app, SchemaCommand& r) {
        // Unlike `positional`, RPC is not required here, so a bare `schema` parses and leaves the
        // field untouched.
        app.add_option("RPC", r.rpc)->type_name("");
        text(app, "--format", r.format);
      },
      [](SchemaCommand r) -> Commands { return r; });
}

void build_call(Tree& tree, CLI::App* root) {
  tree.leaf<CallCommand>(
      root, "call",
      [](CLI::App& app, CallCommand& r) {
        // `call` takes both RPC and PARAMS as required positionals, in that order.
        positional(app, "RPC", r.rpc);
        positional(app, "PARAMS", r.params);
      },
      [](CallCommand r) -> Commands { return r; });
}

void system_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return SystemCommands{std::move(sub)}; };
  tree.leaf<SystemDfCommand>(family, "df", nothing, wrap);
  tree.leaf<SystemInfoCommand>(family, "info", nothing, wrap);
  tree.leaf<SystemPruneCommand>(
      family, "prune",
      [](CLI::App& app, SystemPruneCommand& r) {
        flag(app, "--containers", r.containers);
        flag(app, "--images", r.images);
        flag(app, "--networks", r.networks);
        flag(app, "--volumes", r.volumes);
        flag(app, "--build-cache", r.build_cache);
      },
      wrap);
  tree.leaf<SystemPingCommand>(
      family, "ping",
      [](CLI::App& app, SystemPingCommand& r) { positional(app, "ADDRESS", r.address); }, wrap);
}

void trivy_commands(Tree& tree, CLI::App* family) {
  using namespace commands::trivy;
  auto wrap = [](auto action) -> Commands { return TrivyCommand{std::move(action)}; };
  tree.leaf<TrivyStatus>(
      family, "status",
      [](CLI::App& app, TrivyStatus& r) {
        flag(app, "--json", r.json);
        flag(app, "--pretty", r.pretty);
      },
      wrap, "Show installation status of the managed trivy binary");
  tree.leaf<TrivyInstall>(
      family, "install",
      [](CLI::App& app, TrivyInstall& r) {
        text(app, "--version", r.version);
        flag(app, "--json", r.json);
      },
      wrap, "Install trivy (streams progress as NDJSON or human lines)");
  tree.leaf<TrivyUpdate>(
      family, "update", [](CLI::App& app, TrivyUpdate& r) { flag(app, "--json", r.json); }, wrap,
      "Reinstall the latest trivy release (streams progress)");
  tree.leaf<TrivyRemove>(
      family, "remove", [](CLI::App& app, TrivyRemove& r) { flag(app, "--json", r.json); }, wrap,
      "Remove the managed trivy binary. Requires the global `--yes` flag");
  tree.leaf<TrivyDir>(
      family, "dir", [](CLI::App& app, TrivyDir& r) { flag(app, "--json", r.json); }, wrap,
      "Print the install directory used for the managed trivy binary");
  tree.leaf<TrivyScan>(
      family, "scan",
      [](CLI::App& app, TrivyScan& r) {
        positional(app, "IMAGE", r.image);
        text(app, "--db-repository", r.db_repository);
        flag(app, "--json", r.json);
        flag(app, "--pretty", r.pretty);
      },
      wrap, "Run a vulnerability scan against an image (streams progress + result)");
}

void tunnel_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return TunnelCommands{std::move(sub)}; };
  tree.leaf<TunnelStatusCommand>(
      family, "status", [](CLI::App& app, TunnelStatusCommand& r) { flag(app, "--json", r.json); },
      wrap);
  tree.leaf<TunnelInstallCommand>(
      family, "install", [](CLI::App& app, TunnelInstallCommand& r) { flag(app, "--json", r.json); },
      wrap);
  tree.leaf<TunnelTargetsCommand>(
      family, "targets",
      [](CLI::App& app, TunnelTargetsCommand& r) { positional(app, "CONTAINER", r.container); },
      wrap);
  tree.leaf<TunnelCreateCommand>(
      family, "create",
      [](CLI::App& app, TunnelCreateCommand& r) {
        positional(app, "CONTAINER", r.container);
        // The tunnel ports go through `parse_decimal`, one value per occurrence.
        auto* port = numbers(app, "--host-port", r.host_port);
        auto* ip = app.add_option("--host-ip", r.host_ip)->type_name("HOST_IP");
        auto* all = flag(app, "--all", r.all);
        // `--host-port` and `--all` cannot be given together.
        port->excludes(all);
        all->excludes(port);
        // `--host-ip` without at least one `--host-port` fails the parse.
        ip->needs(port);
        flag(app, "--install", r.install);
        flag(app, "--json", r.json);
      },
      wrap);
  tree.leaf<TunnelListCommand>(
      family, "list", [](CLI::App& app, TunnelListCommand& r) { flag(app, "--all-hosts", r.all_hosts); },
      wrap);
  tree.leaf<TunnelCloseCommand>(
      family, "close",
      [](CLI::App& app, TunnelCloseCommand& r) {
        positional(app, "CONTAINER", r.container);
        // A required number: leaving out `--host-port` fails the parse before the field is ever
        // used.
        number(app, "--host-port", r.host_port)->required();
        text(app, "--host-ip", r.host_ip);
      },
      wrap);
  tree.leaf<TunnelCloseContainerCommand>(
      family, "close-container",
      [](CLI::App& app, TunnelCloseContainerCommand& r) {
        positional(app, "CONTAINER", r.container);
      },
      wrap);
}

void wsl_config_commands(Tree& tree, CLI::App* config) {
  // The config leaves nest one level deeper, as `WslCommands{WslConfigCommands{...}}`.
  auto in_config = [](auto sub) -> Commands {
    return WslCommands{WslConfigCommands{std::move(sub)}};
  };
  tree.leaf<WslConfigReadCommand>(
      config, "read", [](CLI::App& app, WslConfigReadCommand& r) { flag(app, "--json", r.json); },
      in_config);
  tree.leaf<WslConfigApplyCommand>(
      config, "apply",
      [](CLI::App& app, WslConfigApplyCommand& r) {
        positional(app, "FILE", r.file);
        flag(app, "--json", r.json);
      },
      in_config);
}

void wsl_commands(Tree& tree, CLI::App* family) {
  auto wrap = [](auto sub) -> Commands { return WslCommands{std::move(sub)}; };
  tree.leaf<WslStatusCommand>(
      family, "status", [](CLI::App& app, WslStatusCommand& r) { flag(app, "--json", r.json); },
      wrap);
  tree.leaf<WslSetupCommand>(
      family, "setup", [](CLI::App& app, WslSetupCommand& r) { flag(app, "--json", r.json); }, wrap);
  tree.leaf<WslStartCommand>(
      family, "start", [](CLI::App& app, WslStartCommand& r) { flag(app, "--json", r.json); }, wrap);
  tree.leaf<WslStopCommand>(family, "stop", nothing, wrap);
  // `config` is the only group inside the wsl family; its leaves are declared only when it is
  // entered under lazy scope.
  tree.group(family, "config", wsl_config_commands);
  tree.leaf<WslResourcesCommand>(
      family, "resources", [](CLI::App& app, WslResourcesCommand& r) { flag(app, "--json", r.json); },
      wrap);
  tree.leaf<WslUnregisterCommand>(family, "unregister", nothing, wrap);
}

}  // namespace

// Every call builds a fresh root and tree, so nothing carries over between parses. The result is
// either `ParserExit` with 0 or 2, or the filled `Cli`.
ParseOutcome parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   TreeScope scope) {
  // The app's name is set, but its description is left empty.
  CLI::App root{"", "kestrelyn"};
  Cli cli{};
  // "--version" makes CLI11 throw its version request, which the catch below prints through
  // `root.exit` and returns as `ParserExit{0}`.
  root.set_version_flag("--version", "kestrelyn " + std::string(base::product_version));
  root.add_flag("--pretty", cli.pretty)->disable_flag_override();
  root.add_option("--host", cli.host)->type_name("HOST");
  root.add_flag("-y,--yes", cli.yes)->disable_flag_override();
  // Set before any sub-command exists so that every one inherits it: an option a sub-command
  // does not know is tried on its parents, which makes the three global options work anywhere.
  root.fallthrough();
  // A bare program name parses without error and ends at the root in `chosen`, which prints the
  // root help.
  root.require_subcommand(0, 1);

  // The top-level commands in the order of the help listing.
  Tree tree(root, scope);
  tree.group(&root, "compose", compose_commands);
  tree.group(&root, "container", container_commands);
  build_events(tree, &root);
  tree.group(&root, "host", host_commands);
  tree.group(&root, "hub", hub_commands);
  tree.group(&root, "image", image_commands);
  tree.group(&root, "k8s", k8s_commands);
  tree.group(&root, "network", network_commands);
  build_schema(tree, &root);
  build_call(tree, &root);
  tree.group(&root, "system", system_commands);
  tree.group(&root, "trivy", trivy_commands);
  tree.group(&root, "tunnel", tunnel_commands);
  tree.group(&root, "volume", volume_commands);
  tree.group(&root, "wsl", wsl_commands);

  // CLI11 skips argv[0], so the program name comes first; the pointers borrow from `args`, which
  // outlives the parse.
  std::vector<const char*> argv{"kestrelyn"};
  for (const auto& arg : args) argv.push_back(arg.c_str());
  try {
    root.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& failure) {
    // `root.exit` prints the help, version or error text for the exception and returns its code; a
    // help or version request gives 0, and any other code becomes 2.
    int code = root.exit(failure, out, err);
    return ParserExit{code == 0 ? 0 : 2};
  }

  auto chosen = tree.chosen();
  // Reached when the walk stopped at the root or at a group with no sub-command given.
  if (auto* group = std::get_if<const CLI::App*>(&chosen)) {
    // A command that holds sub-commands, given without one, runs nothing: its help instead.
    std::string parents;
    // Builds the command path above the group for the help's usage line: for "k8s pod", `up` is
    // "k8s" first, then the root, giving "kestrelyn k8s".
    for (const CLI::App* up = (*group)->get_parent(); up != nullptr; up = up->get_parent()) {
      parents = parents.empty() ? up->get_name() : up->get_name() + " " + parents;
    }
    // The error line is printed only below the root, so a bare program name shows just the root
    // help, but it still exits with 2.
    if ((*group)->get_parent() != nullptr) {
      err << "error: a subcommand is required but one was not provided\n\n";
    }
    err << (*group)->help(parents);
    return ParserExit{2};
  }
  // The help case returned above, so the variant holds `Commands` here, produced by the leaf's
  // thunk.
  cli.command = std::move(std::get<Commands>(chosen));
  // The global options were filled during the parse, so the returned `Cli` carries them together
  // with the chosen command.
  return cli;
}

}  // namespace kestrelyn::cli::command_line
