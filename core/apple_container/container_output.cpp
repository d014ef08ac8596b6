/*
 * Turns the JSON the tool prints for containers into Engine API records. read_containers decodes
 * the output into AcContainer values through read_tool_json. parse_list maps every container
 * through map_summary, and parse_inspect maps only the first through map_inspect. Both mappers use
 * state_words for the state text and port_key for the "port/proto" keys, so a container's summary
 * and its inspect document agree on state and port names. Decode failures are returned as
 * AppleContainerError unchanged; nothing here is converted to a core error.
 */
#include "core/apple_container/container_output.hpp"

#include "core/apple_container/tool_json.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::apple_container::container {

using ipc::Json;

namespace {

// One state word spelled three ways: the summary's State, the summary's Status and the inspect
// State.Status, plus the Running flag for inspect. A "stopping" container still counts as running.
struct StateWords {
  const char* summary_state;
  const char* summary_status;
  const char* inspect_status;
  bool running;
};

// The tool's state word, compared exactly: anything it does not name was created and never ran.
StateWords state_words(const std::string& state) {
  if (state == "running") return {"running", "Up", "running", true};
  if (state == "stopping") return {"running", "Stopping", "running", true};
  if (state == "stopped") return {"exited", "Exited", "exited", false};
  return {"created", "Created", "created", false};
}

// Engine-style port key made of the container port and the protocol, with an empty proto read as
// tcp: port 80 with proto "" gives "80/tcp", and 53 with "udp" gives "53/udp".
std::string port_key(const AcPublishPort& port) {
  return std::to_string(port.container_port) + "/" + (port.proto.empty() ? std::string("tcp") : port.proto);
}

// Port key to its bindings, in the tool's order; two ports on one key share its list.
Json port_bindings(const std::vector<AcPublishPort>& ports) {
  Json map = Json::object();
  for (const auto& port : ports) {
    Json binding = Json::object();
    if (port.host_address) binding["HostIp"] = *port.host_address;
    // HostPort is written as a string here, while the summary's PublicPort stays a number.
    binding["HostPort"] = std::to_string(port.host_port);
    // operator[] adds a null member for a new key, and that member becomes an array on first use.
    // Two publishes of 80/tcp to host ports 8080 and 8081 therefore give one key whose list holds
    // two bindings.
    auto& list = map[port_key(port)];
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(binding));
  }
  return map;
}

}  // namespace

std::expected<std::vector<AcContainer>, error::AppleContainerError> read_containers(std::string_view output) {
  return read_tool_json<std::vector<AcContainer>>(output);
}

// The id is also the only entry in Names, with no leading slash. Command joins the executable and
// the arguments with single spaces and skips an empty executable: "sh" with ["-c","ls"] gives "sh
// -c ls".
Json map_summary(const AcContainer& container) {
  const auto& config = container.configuration;
  Json record = Json::object();
  record["Id"] = config.id;
  record["Names"] = Json::array({config.id});
  record["Image"] = config.image.reference;
  record["ImageID"] = config.image.descriptor.digest;
  if (config.init_process) {
    std::vector<std::string> words;
    if (!config.init_process->executable.empty()) words.push_back(config.init_process->executable);
    words.insert(words.end(), config.init_process->arguments.begin(), config.init_process->arguments.end());
    if (!words.empty()) {
      std::string command = words.front();
      for (std::size_t i = 1; i < words.size(); ++i) command += " " + words[i];
      record["Command"] = std::move(command);
    }
  }
  if (config.creation_date) {
    // Created is set only when the date parses strictly as RFC 3339. A date that does not parse
    // leaves the member out and does not fail the list.
    if (auto instant = ipc::read_rfc3339(*config.creation_date, ipc::Rfc3339Reading::Strict)) {
      record["Created"] = instant->unix_seconds;
    }
  }
  Json ports = Json::array();
  for (const auto& port : config.published_ports) {
    Json entry = Json::object();
    if (port.host_address) entry["IP"] = *port.host_address;
    entry["PrivatePort"] = port.container_port;
    entry["PublicPort"] = port.host_port;
    // Any protocol other than exactly "udp", including an empty one, is reported as tcp.
    entry["Type"] = port.proto == "udp" ? "udp" : "tcp";
    ports.push_back(std::move(entry));
  }
  record["Ports"] = std::move(ports);
  record["Labels"] = Json(config.labels);
  const auto words = state_words(container.status.state);
  record["State"] = words.summary_state;
  record["Status"] = words.summary_status;
  return record;
}

// Name gets the engine's leading slash, and Created keeps the tool's date text as it was printed.
// The top-level Image is the digest, while Config.Image below holds the reference.
Json map_inspect(const AcContainer& container) {
  const auto& config = container.configuration;
  const auto& process = config.init_process;
  Json record = Json::object();
  record["Id"] = config.id;
  record["Name"] = "/" + config.id;
  if (config.creation_date) record["Created"] = *config.creation_date;
  if (process && !process->executable.empty()) record["Path"] = process->executable;
  if (process && !process->arguments.empty()) record["Args"] = process->arguments;

  const auto words = state_words(container.status.state);
  Json state = Json::object();
  state["Status"] = words.inspect_status;
  state["Running"] = words.running;
  if (container.status.started_date) state["StartedAt"] = *container.status.started_date;
  record["State"] = std::move(state);

  record["Image"] = config.image.descriptor.digest;
  if (config.platform) {
    // Built as os/architecture, with the variant added only when it is present and non-empty:
    // linux, arm64 and v8 give "linux/arm64/v8".
    std::string platform = config.platform->os + "/" + config.platform->architecture;
    if (config.platform->variant && !config.platform->variant->empty()) platform += "/" + *config.platform->variant;
    record["Platform"] = platform;
  }

  Json settings = Json::object();
  settings["Image"] = config.image.reference;
  settings["Labels"] = Json(config.labels);
  if (process) {
    if (!process->environment.empty()) settings["Env"] = process->environment;
    // The executable leads the command even when the tool left it empty.
    Json cmd = Json::array({process->executable});
    for (const auto& argument : process->arguments) cmd.push_back(argument);
    settings["Cmd"] = std::move(cmd);
    if (process->working_directory && !process->working_directory->empty()) {
      settings["WorkingDir"] = *process->working_directory;
    }
    if (process->terminal) settings["Tty"] = *process->terminal;
  }
  // With no published ports, ExposedPorts, HostConfig and NetworkSettings are all left out.
  // Otherwise one bindings map is computed and copied into both HostConfig.PortBindings and
  // NetworkSettings.Ports.
  if (!config.published_ports.empty()) {
    Json exposed = Json::object();
    for (const auto& port : config.published_ports) exposed[port_key(port)] = Json::object();
    settings["ExposedPorts"] = std::move(exposed);
    const Json bindings = port_bindings(config.published_ports);
    record["HostConfig"] = Json{{"PortBindings", bindings}};
    record["NetworkSettings"] = Json{{"Ports", bindings}};
  }
  record["Config"] = std::move(settings);
  return record;
}

// Any decode failure ends the call before a single summary is built, so there are no partial
// lists.
std::expected<Json, error::AppleContainerError> parse_list(std::string_view output) {
  auto containers = read_containers(output);
  if (!containers) return std::unexpected(std::move(containers).error());
  Json list = Json::array();
  for (const auto& container : *containers) list.push_back(map_summary(container));
  return list;
}

std::expected<std::optional<Json>, error::AppleContainerError> parse_inspect(std::string_view output) {
  auto containers = read_containers(output);
  if (!containers) return std::unexpected(std::move(containers).error());
  // An empty array counts as success with no value; the caller decides whether that means not
  // found. Containers after the first are ignored.
  if (containers->empty()) return std::optional<Json>{};
  return std::optional<Json>{map_inspect(containers->front())};
}

}  // namespace kestrelyn::apple_container::container
