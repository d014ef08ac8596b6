/*
 * Checks a container-create config against a constexpr table describing the engine's create body,
 * and rebuilds it as ordered JSON. Shape nodes describe strings, booleans, range-checked integers,
 * arrays, string-keyed maps, empty-object sets and records. A Field pairs a record key with its
 * shape, and shapes point at one another so the table forms a tree rooted at kConfig. decode walks
 * the input and the tree together, keeps only the keys the table lists, and stops at the first
 * mismatch. Error texts come from the codec's invalid_type and invalid_value helpers, fed by
 * found_of and expectation_of.
 */
#include "core/container/create_body.hpp"

#include <cstdint>
#include <limits>
#include <span>

#include "ipc-types/codec/errors.hpp"

namespace kestrelyn::container {

namespace {

using codec_plain = ipc::codec::Plain;
using ipc::codec::Expectation;
using ipc::codec::Found;

// Declared ahead because Shape holds a span of Field while Field points back at Shape.
struct Field;

// Each member matters only for the kinds noted beside it; the rest keep their defaults.
struct Shape {
  enum class Kind { String, Boolean, Integer, Array, Map, Record, EmptyObject };
  Kind kind{Kind::String};
  // decode_integer narrows the range only for U16, so any other width is checked against the int64
  // range.
  codec_plain width{codec_plain::I64};  // Integer only
  const Shape* element{nullptr};         // Array and Map
  // When this is false, a null entry is decoded against the element shape, and every shape in the
  // table rejects null.
  bool nullable_element{false};          // Map only: null is a value of its own there
  std::span<const Field> fields;         // Record only
  std::string_view name;                 // Record only
};

struct Field {
  std::string_view key;
  const Shape* shape;
};

// Shapes are built positionally in member order: kind, width, element, nullable_element, fields,
// name.
constexpr Shape kString{Shape::Kind::String};
constexpr Shape kBool{Shape::Kind::Boolean};
constexpr Shape kI64{Shape::Kind::Integer, codec_plain::I64};
constexpr Shape kU16{Shape::Kind::Integer, codec_plain::U16};
constexpr Shape kStrings{Shape::Kind::Array, codec_plain::I64, &kString};
// Arrays of arrays, e.g. [["gpu"],["compute","utility"]] for device capabilities.
constexpr Shape kStringLists{Shape::Kind::Array, codec_plain::I64, &kStrings};
constexpr Shape kI64s{Shape::Kind::Array, codec_plain::I64, &kI64};
constexpr Shape kStringMap{Shape::Kind::Map, codec_plain::I64, &kString};
// Sets written as maps to empty objects: ExposedPorts and Volumes.
constexpr Shape kEmpty{Shape::Kind::EmptyObject};
// Every value must be an object but is replaced by {} whatever it held, so {"80/tcp":{"x":1}}
// becomes {"80/tcp":{}}.
constexpr Shape kSet{Shape::Kind::Map, codec_plain::I64, &kEmpty};

// Width and element are filler here; a record is decoded through its fields only.
constexpr Shape record(std::string_view name, std::span<const Field> fields) {
  return Shape{Shape::Kind::Record, codec_plain::I64, nullptr, false, fields, name};
}
constexpr Shape list_of(const Shape* element) {
  return Shape{Shape::Kind::Array, codec_plain::I64, element};
}
constexpr Shape map_of(const Shape* element, bool nullable = false) {
  return Shape{Shape::Kind::Map, codec_plain::I64, element, nullable};
}

constexpr Field kHealthFields[] = {
    {"Test", &kStrings},       {"Interval", &kI64},    {"Timeout", &kI64},
    {"Retries", &kI64},        {"StartPeriod", &kI64}, {"StartInterval", &kI64},
};
constexpr Shape kHealthConfig = record("HealthConfig", kHealthFields);

constexpr Field kWeightDeviceFields[] = {{"Path", &kString}, {"Weight", &kU16}};
// Weight is checked against 0..65535, so 70000 fails with a value error rather than a type error.
constexpr Shape kWeightDevice = record("ResourcesBlkioWeightDevice", kWeightDeviceFields);
constexpr Shape kWeightDevices = list_of(&kWeightDevice);

constexpr Field kThrottleFields[] = {{"Path", &kString}, {"Rate", &kI64}};
constexpr Shape kThrottleDevice = record("ThrottleDevice", kThrottleFields);
constexpr Shape kThrottleDevices = list_of(&kThrottleDevice);

constexpr Field kDeviceMappingFields[] = {
    {"PathOnHost", &kString}, {"PathInContainer", &kString}, {"CgroupPermissions", &kString}};
constexpr Shape kDeviceMapping = record("DeviceMapping", kDeviceMappingFields);
constexpr Shape kDeviceMappings = list_of(&kDeviceMapping);

constexpr Field kDeviceRequestFields[] = {
    {"Driver", &kString},           {"Count", &kI64},       {"DeviceIDs", &kStrings},
    {"Capabilities", &kStringLists}, {"Options", &kStringMap}};
constexpr Shape kDeviceRequest = record("DeviceRequest", kDeviceRequestFields);
constexpr Shape kDeviceRequests = list_of(&kDeviceRequest);

constexpr Field kUlimitFields[] = {{"Name", &kString}, {"Soft", &kI64}, {"Hard", &kI64}};
constexpr Shape kUlimit = record("ResourcesUlimits", kUlimitFields);
constexpr Shape kUlimits = list_of(&kUlimit);

constexpr Field kLogConfigFields[] = {{"Type", &kString}, {"Config", &kStringMap}};
constexpr Shape kLogConfig = record("HostConfigLogConfig", kLogConfigFields);

constexpr Field kPortBindingFields[] = {{"HostIp", &kString}, {"HostPort", &kString}};
constexpr Shape kPortBinding = record("PortBinding", kPortBindingFields);
constexpr Shape kPortBindingList = list_of(&kPortBinding);
// Null port entries are kept, so {"80/tcp":null,"443/tcp":[{"HostPort":"8443"}]} passes both
// entries through.
constexpr Shape kPortMap = map_of(&kPortBindingList, true);

constexpr Field kRestartPolicyFields[] = {{"Name", &kString}, {"MaximumRetryCount", &kI64}};
constexpr Shape kRestartPolicy = record("RestartPolicy", kRestartPolicyFields);

constexpr Field kBindOptionsFields[] = {
    {"Propagation", &kString},          {"NonRecursive", &kBool},
    {"CreateMountpoint", &kBool},       {"ReadOnlyNonRecursive", &kBool},
    {"ReadOnlyForceRecursive", &kBool}};
constexpr Shape kBindOptions = record("MountBindOptions", kBindOptionsFields);

constexpr Field kDriverConfigFields[] = {{"Name", &kString}, {"Options", &kStringMap}};
constexpr Shape kDriverConfig = record("MountVolumeOptionsDriverConfig", kDriverConfigFields);

constexpr Field kVolumeOptionsFields[] = {
    {"NoCopy", &kBool}, {"Labels", &kStringMap}, {"DriverConfig", &kDriverConfig},
    {"Subpath", &kString}};
constexpr Shape kVolumeOptions = record("MountVolumeOptions", kVolumeOptionsFields);

constexpr Field kTmpfsOptionsFields[] = {
    {"SizeBytes", &kI64}, {"Mode", &kI64}, {"Options", &kStringLists}};
constexpr Shape kTmpfsOptions = record("MountTmpfsOptions", kTmpfsOptionsFields);

constexpr Field kMountFields[] = {
    {"Target", &kString},          {"Source", &kString},
    {"Type", &kString},            {"ReadOnly", &kBool},
    {"Consistency", &kString},     {"BindOptions", &kBindOptions},
    {"VolumeOptions", &kVolumeOptions}, {"TmpfsOptions", &kTmpfsOptions}};
constexpr Shape kMount = record("Mount", kMountFields);
constexpr Shape kMounts = list_of(&kMount);

// A HostConfig key missing from this list is silently dropped from the body sent to the engine.
constexpr Field kHostConfigFields[] = {
    // Resources
    {"CpuShares", &kI64},
    {"Memory", &kI64},
    {"CgroupParent", &kString},
    {"BlkioWeight", &kU16},
    {"BlkioWeightDevice", &kWeightDevices},
    {"BlkioDeviceReadBps", &kThrottleDevices},
    {"BlkioDeviceWriteBps", &kThrottleDevices},
    {"BlkioDeviceReadIOps", &kThrottleDevices},
    {"BlkioDeviceWriteIOps", &kThrottleDevices},
    {"CpuPeriod", &kI64},
    {"CpuQuota", &kI64},
    {"CpuRealtimePeriod", &kI64},
    {"CpuRealtimeRuntime", &kI64},
    {"CpusetCpus", &kString},
    {"CpusetMems", &kString},
    {"Devices", &kDeviceMappings},
    {"DeviceCgroupRules", &kStrings},
    {"DeviceRequests", &kDeviceRequests},
    {"KernelMemoryTCP", &kI64},
    {"MemoryReservation", &kI64},
    {"MemorySwap", &kI64},
    {"MemorySwappiness", &kI64},
    {"NanoCpus", &kI64},
    {"OomKillDisable", &kBool},
    {"Init", &kBool},
    {"PidsLimit", &kI64},
    {"Ulimits", &kUlimits},
    {"CpuCount", &kI64},
    {"CpuPercent", &kI64},
    {"IOMaximumIOps", &kI64},
    {"IOMaximumBandwidth", &kI64},
    // The container's own host settings
    {"Binds", &kStrings},
    {"ContainerIDFile", &kString},
    {"LogConfig", &kLogConfig},
    {"NetworkMode", &kString},
    {"PortBindings", &kPortMap},
    {"RestartPolicy", &kRestartPolicy},
    {"AutoRemove", &kBool},
    {"VolumeDriver", &kString},
    {"VolumesFrom", &kStrings},
    {"Mounts", &kMounts},
    {"ConsoleSize", &kI64s},
    {"Annotations", &kStringMap},
    {"CapAdd", &kStrings},
    {"CapDrop", &kStrings},
    {"CgroupnsMode", &kString},
    {"Dns", &kStrings},
    {"DnsOptions", &kStrings},
    {"DnsSearch", &kStrings},
    {"ExtraHosts", &kStrings},
    {"GroupAdd", &kStrings},
    {"IpcMode", &kString},
    {"Cgroup", &kString},
    {"Links", &kStrings},
    {"OomScoreAdj", &kI64},
    {"PidMode", &kString},
    {"Privileged", &kBool},
    {"PublishAllPorts", &kBool},
    {"ReadonlyRootfs", &kBool},
    {"SecurityOpt", &kStrings},
    {"StorageOpt", &kStringMap},
    {"Tmpfs", &kStringMap},
    {"UTSMode", &kString},
    {"UsernsMode", &kString},
    {"ShmSize", &kI64},
    {"Sysctls", &kStringMap},
    {"Runtime", &kString},
    {"Isolation", &kString},
    {"MaskedPaths", &kStrings},
    {"ReadonlyPaths", &kStrings},
};
constexpr Shape kHostConfig = record("HostConfig", kHostConfigFields);

constexpr Field kIpamFields[] = {
    {"IPv4Address", &kString}, {"IPv6Address", &kString}, {"LinkLocalIPs", &kStrings}};
constexpr Shape kIpamConfig = record("EndpointIpamConfig", kIpamFields);

constexpr Field kEndpointFields[] = {
    {"IPAMConfig", &kIpamConfig},      {"Links", &kStrings},
    {"MacAddress", &kString},          {"Aliases", &kStrings},
    {"DriverOpts", &kStringMap},       {"GwPriority", &kI64},
    {"NetworkID", &kString},           {"EndpointID", &kString},
    {"Gateway", &kString},             {"IPAddress", &kString},
    {"IPPrefixLen", &kI64},            {"IPv6Gateway", &kString},
    {"GlobalIPv6Address", &kString},   {"GlobalIPv6PrefixLen", &kI64},
    {"DNSNames", &kStrings}};
constexpr Shape kEndpointSettings = record("EndpointSettings", kEndpointFields);
// Keys are network names. Null settings are rejected here, unlike in the port map.
constexpr Shape kEndpoints = map_of(&kEndpointSettings);

constexpr Field kNetworkingFields[] = {{"EndpointsConfig", &kEndpoints}};
constexpr Shape kNetworkingConfig = record("NetworkingConfig", kNetworkingFields);

// The rebuilt body's key order follows this table, not the input, because decode walks the fields
// to build each record.
constexpr Field kConfigFields[] = {
    {"Hostname", &kString},     {"Domainname", &kString},  {"User", &kString},
    {"AttachStdin", &kBool},    {"AttachStdout", &kBool},  {"AttachStderr", &kBool},
    {"ExposedPorts", &kSet},    {"Tty", &kBool},           {"OpenStdin", &kBool},
    {"StdinOnce", &kBool},      {"Env", &kStrings},        {"Cmd", &kStrings},
    {"Healthcheck", &kHealthConfig}, {"ArgsEscaped", &kBool}, {"Image", &kString},
    {"Volumes", &kSet},         {"WorkingDir", &kString},  {"Entrypoint", &kStrings},
    {"NetworkDisabled", &kBool}, {"MacAddress", &kString}, {"OnBuild", &kStrings},
    {"Labels", &kStringMap},    {"StopSignal", &kString},  {"StopTimeout", &kI64},
    {"Shell", &kStrings},       {"HostConfig", &kHostConfig},
    {"NetworkingConfig", &kNetworkingConfig}};
constexpr Shape kConfig = record("Config", kConfigFields);

// Describes the actual value for error messages. A non-negative signed integer is reported as
// Unsigned, so 5 reads the same however nlohmann stored it. Objects and any other remaining types
// fall under Map.
Found found_of(const nlohmann::json& value) {
  Found found;
  switch (value.type()) {
    case nlohmann::json::value_t::null: found.kind = Found::Kind::Null; break;
    case nlohmann::json::value_t::boolean:
      found.kind = Found::Kind::Boolean;
      found.boolean = value.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      found.kind = Found::Kind::Unsigned;
      found.unsigned_value = value.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto number = value.get<std::int64_t>();
      if (number >= 0) {
        found.kind = Found::Kind::Unsigned;
        found.unsigned_value = static_cast<std::uint64_t>(number);
      } else {
        found.kind = Found::Kind::Signed;
        found.signed_value = number;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      found.kind = Found::Kind::Float;
      found.float_value = value.get<double>();
      break;
    case nlohmann::json::value_t::string:
      found.kind = Found::Kind::String;
      found.text = value.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::array: found.kind = Found::Kind::Sequence; break;
    default: found.kind = Found::Kind::Map; break;
  }
  return found;
}

// Map and EmptyObject both expect a map. A record is expected as a struct carrying its table name,
// so errors can name the record.
Expectation expectation_of(const Shape& shape) {
  Expectation expected;
  switch (shape.kind) {
    case Shape::Kind::String: expected.plain = codec_plain::String; break;
    case Shape::Kind::Boolean: expected.plain = codec_plain::Boolean; break;
    case Shape::Kind::Integer: expected.plain = shape.width; break;
    case Shape::Kind::Array: expected.plain = codec_plain::Sequence; break;
    case Shape::Kind::Map:
    case Shape::Kind::EmptyObject: expected.plain = codec_plain::Map; break;
    case Shape::Kind::Record:
      expected.kind = Expectation::Kind::Struct;
      expected.name = shape.name;
      break;
  }
  return expected;
}

std::string type_error(const nlohmann::json& value, const Shape& shape) {
  return ipc::codec::invalid_type(found_of(value), expectation_of(shape));
}

std::expected<nlohmann::ordered_json, std::string> decode(const nlohmann::json& value,
                                                           const Shape& shape);

// Floats such as 1.0 fail here as type errors. For I64, an unsigned value above the int64 maximum
// is out of range. For U16, both negatives and 65536 are out of range.
std::expected<nlohmann::ordered_json, std::string> decode_integer(const nlohmann::json& value,
                                                                   const Shape& shape) {
  if (!value.is_number_integer()) return std::unexpected(type_error(value, shape));
  std::int64_t low = std::numeric_limits<std::int64_t>::min();
  std::uint64_t high = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (shape.width == codec_plain::U16) {
    low = 0;
    high = std::numeric_limits<std::uint16_t>::max();
  }
  // Worked example with U16: signed -1 fails at -1 >= 0, while signed 300 passes both bounds.
  // Casting a non-negative signed value lets it be compared with the unsigned high bound.
  bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= high
                                             : value.get<std::int64_t>() >= low &&
                                                   (value.get<std::int64_t>() < 0 ||
                                                    static_cast<std::uint64_t>(value.get<std::int64_t>()) <= high);
  if (!in_range) {
    return std::unexpected(ipc::codec::invalid_value(found_of(value), expectation_of(shape)));
  }
  // The number is copied as is, keeping whether nlohmann stored it signed or unsigned.
  return nlohmann::ordered_json(value);
}

// Recursion follows only element and field pointers of the fixed table, so its depth is bounded by
// the table, however deep the input is.
std::expected<nlohmann::ordered_json, std::string> decode(const nlohmann::json& value,
                                                           const Shape& shape) {
  switch (shape.kind) {
    case Shape::Kind::String:
      if (!value.is_string()) return std::unexpected(type_error(value, shape));
      return nlohmann::ordered_json(value.get_ref<const std::string&>());
    case Shape::Kind::Boolean:
      if (!value.is_boolean()) return std::unexpected(type_error(value, shape));
      return nlohmann::ordered_json(value.get<bool>());
    case Shape::Kind::Integer: return decode_integer(value, shape);
    case Shape::Kind::EmptyObject:
      if (!value.is_object()) return std::unexpected(type_error(value, shape));
      return nlohmann::ordered_json::object();
    case Shape::Kind::Array: {
      if (!value.is_array()) return std::unexpected(type_error(value, shape));
      auto out = nlohmann::ordered_json::array();
      for (const auto& element : value) {
        auto decoded = decode(element, *shape.element);
        // The first failure is returned whole; no partly decoded output survives.
        if (!decoded) return decoded;
        out.push_back(std::move(*decoded));
      }
      return out;
    }
    case Shape::Kind::Map: {
      if (!value.is_object()) return std::unexpected(type_error(value, shape));
      auto out = nlohmann::ordered_json::object();
      for (const auto& [key, element] : value.items()) {
        // nlohmann::json keeps object keys sorted, so map entries come out in sorted key order.
        if (element.is_null() && shape.nullable_element) {
          out[key] = nullptr;
          continue;
        }
        auto decoded = decode(element, *shape.element);
        if (!decoded) return decoded;
        out[key] = std::move(*decoded);
      }
      return out;
    }
    case Shape::Kind::Record: {
      if (!value.is_object()) return std::unexpected(type_error(value, shape));
      auto out = nlohmann::ordered_json::object();
      for (const auto& field : shape.fields) {
        auto found = value.find(field.key);
        // A missing member and a null member are treated alike and left out, while members the
        // table does not list are ignored.
        if (found == value.end() || found->is_null()) continue;
        auto decoded = decode(*found, *field.shape);
        if (!decoded) return decoded;
        out[std::string(field.key)] = std::move(*decoded);
      }
      return out;
    }
  }
  // Reached only for a kind without a case above, which is reported as a type mismatch.
  return std::unexpected(type_error(value, shape));
}

}  // namespace

// The whole body is decoded as the Config record. On failure the string is the message for the
// first mismatch found.
std::expected<nlohmann::ordered_json, std::string> decode_create_body(const nlohmann::json& config) {
  return decode(config, kConfig);
}

}  // namespace kestrelyn::container
