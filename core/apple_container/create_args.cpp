/*
 * Builds the argument vector for `container create` from an Engine API create body. Small readers
 * pull typed values out of the body and treat a missing, null or wrongly typed key as absent.
 * ArgList collects the arguments and remembers the first value that plain_value rejects; later
 * checked values are then skipped and take returns that error, while unchecked add calls still
 * append. build_create_args emits the options in a fixed order, then the image, then the command
 * words. resolve_created_id picks the id to report once the tool has run.
 */
#include "core/apple_container/create_args.hpp"

#include <cstdint>
#include <map>

#include "base/text/unicode_space.hpp"
#include "core/apple_container/plain_value.hpp"

namespace kestrelyn::apple_container::container {

using kestrelyn::error::CoreError;
using Body = nlohmann::ordered_json;

namespace {

// Returns null for a non-object, a missing key or a JSON null, so every reader below treats those
// three cases the same way.
const Body* member(const Body& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string text_of(const Body& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool flag_of(const Body& object, const char* key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::int64_t number_of(const Body& object, const char* key) {
  const auto* value = member(object, key);
  // Only JSON integers count. A float such as 1.5e9 reads as 0, and the matching option is
  // skipped.
  return value != nullptr && value->is_number_integer() ? value->get<std::int64_t>() : 0;
}

std::vector<std::string> texts_of(const Body& object, const char* key) {
  std::vector<std::string> texts;
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_array()) return texts;
  for (const auto& entry : *value) {
    // Entries that are not strings are dropped silently and are not reported.
    if (entry.is_string()) texts.push_back(entry.get<std::string>());
  }
  return texts;
}

// Processors from nano-CPUs: rounded half away from zero, never below one.
std::int64_t cpus_of(std::int64_t nano_cpus) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  std::int64_t whole = nano_cpus / kBillion;
  if (nano_cpus % kBillion >= kBillion / 2) ++whole;
  return whole < 1 ? 1 : whole;
}

// Empty, host, none, bridge, default and "container:" modes produce no --network option. Any other
// text is passed to the tool as a network name.
bool names_own_network(const std::string& mode) {
  if (mode.empty() || mode == "host" || mode == "none" || mode == "bridge" || mode == "default") return false;
  return !mode.starts_with("container:");
}

// The argument list as it grows; the first value that would read as an option spoils it.
class ArgList {
 public:
  void add(std::string value) { args_.push_back(std::move(value)); }
  // The flag is appended only after its value passes plain_value, so a rejected value never leaves
  // a flag without its value.
  void option(const char* flag, std::string_view what, std::string value) {
    if (failure_) return;
    if (auto checked = plain_value(what, value); !checked) {
      failure_ = checked.error();
      return;
    }
    args_.emplace_back(flag);
    args_.push_back(std::move(value));
  }
  void plain(std::string_view what, std::string value) {
    if (failure_) return;
    if (auto checked = plain_value(what, value); !checked) {
      failure_ = checked.error();
      return;
    }
    args_.push_back(std::move(value));
  }
  // After a failure the collected arguments are discarded and only the first error is returned.
  std::expected<std::vector<std::string>, CoreError> take() {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(args_);
  }

 private:
  std::vector<std::string> args_;
  std::optional<CoreError> failure_;
};

}  // namespace

std::expected<std::vector<std::string>, CoreError> build_create_args(const std::string& name,
                                                                     const std::optional<std::string>& platform,
                                                                     const Body& body) {
  const std::string image = text_of(body, "Image");
  // The image is checked first, so a body without an image fails before any other key is read.
  if (image.empty()) return std::unexpected(CoreError::invalid_param("container create requires an image"));
  ArgList args;
  args.add("create");
  if (!name.empty()) args.option("--name", "name", name);
  if (platform && !platform->empty()) args.option("--platform", "platform", *platform);
  // -i and -t take no value, so they skip the check.
  if (flag_of(body, "OpenStdin")) args.add("-i");
  if (flag_of(body, "Tty")) args.add("-t");
  if (auto user = text_of(body, "User"); !user.empty()) args.option("-u", "User", std::move(user));
  if (auto dir = text_of(body, "WorkingDir"); !dir.empty()) args.option("-w", "WorkingDir", std::move(dir));
  for (auto& entry : texts_of(body, "Env")) args.option("-e", "Env", std::move(entry));
  if (const auto* labels = member(body, "Labels"); labels != nullptr && labels->is_object()) {
    // The body keeps the caller's order; the tool gets the labels sorted by name.
    std::map<std::string, std::string> sorted;
    for (const auto& [key, value] : labels->items()) {
      if (value.is_string()) sorted[key] = value.get<std::string>();
    }
    // Each label is sent as key=value, and the check runs on the joined text, so a key starting
    // with "-" is rejected.
    for (const auto& [key, value] : sorted) args.option("-l", "Labels", key + "=" + value);
  }
  if (const auto* host = member(body, "HostConfig"); host != nullptr && host->is_object()) {
    for (auto& bind : texts_of(*host, "Binds")) args.option("-v", "Binds", std::move(bind));
    if (const auto* bindings = member(*host, "PortBindings"); bindings != nullptr && bindings->is_object()) {
      // The port keys are sorted as well, so the order of the -p options does not depend on the
      // body's order.
      std::map<std::string, const Body*> sorted;
      for (const auto& [key, value] : bindings->items()) sorted[key] = &value;
      for (const auto& [key, list] : sorted) {
        if (!list->is_array()) continue;
        for (const auto& binding : *list) {
          const std::string port = text_of(binding, "HostPort");
          if (port.empty()) continue;
          const std::string address = text_of(binding, "HostIp");
          const std::string spec = (address.empty() ? std::string() : address + ":") + port + ":" + key;
          args.option("-p", "PortBindings", spec);
        }
      }
    }
    // Only positive integers get through, so the decimal text cannot start with "-", and it is
    // added without a check; the same holds for -c.
    if (const auto memory = number_of(*host, "Memory"); memory > 0) {
      args.add("-m");
      args.add(std::to_string(memory));
    }
    if (const auto nano_cpus = number_of(*host, "NanoCpus"); nano_cpus > 0) {
      args.add("-c");
      args.add(std::to_string(cpus_of(nano_cpus)));
    }
    if (auto mode = text_of(*host, "NetworkMode"); names_own_network(mode)) {
      args.option("--network", "NetworkMode", std::move(mode));
    }
  }
  const auto entrypoint = texts_of(body, "Entrypoint");
  // Only the first Entrypoint word becomes --entrypoint, and the rest follow the image ahead of
  // Cmd. Entrypoint ["sh","-c"] with Cmd ["ls"] gives --entrypoint sh IMAGE -c ls.
  if (!entrypoint.empty()) args.option("--entrypoint", "Entrypoint", entrypoint.front());
  args.plain("Image", image);
  // The command follows the image, where the tool hands every word to the container.
  for (std::size_t i = 1; i < entrypoint.size(); ++i) args.add(entrypoint[i]);
  for (auto& word : texts_of(body, "Cmd")) args.add(std::move(word));
  return args.take();
}

// When a name was requested, the tool's output is not read. Otherwise the printed identifier is
// trimmed of leading and trailing Unicode whitespace, such as a final newline.
std::string resolve_created_id(const std::string& requested_name, std::string_view output) {
  if (!requested_name.empty()) return requested_name;
  return std::string(base::text::trim_unicode_space(output));
}

}  // namespace kestrelyn::apple_container::container
