/*
 * Reads kubeconfig files and turns one context into connection settings. read_kubeconfig takes the
 * files named by the colon-separated KUBECONFIG value, or else the home directory's .kube/config,
 * and skips missing ones. It merges their contexts, clusters and users; the first file naming an
 * entry keeps it, and each entry remembers its file's directory. connection_for_context then
 * follows context to cluster to user, reading inline base64 or referenced files for certificates
 * and keys. Any read or parse failure other than a missing file stops with an error.
 */
#include "core/k8s/kubeconfig.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <boost/url/parse.hpp>

#include "base/fs/home_directory.hpp"
#include "base/text/base64.hpp"

namespace kestrelyn::k8s {

namespace {

// Cap on any one file. It is checked after each chunk, so a file is rejected once it passes the
// cap, having buffered at most one chunk more.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

enum class FileReadFault { Missing, Other };

struct FileReadError {
  FileReadFault fault;
  std::string message;
};

// Missing means status reported no file or no_such_file_or_directory. Any other status error, such
// as a permission error, is Other, so the caller can skip only absent files.
std::expected<std::string, FileReadError> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) {
      return std::unexpected(FileReadError{FileReadFault::Missing, path.string() + ": No such file or directory"});
    }
    return std::unexpected(FileReadError{FileReadFault::Other, path.string() + ": " + ec.message()});
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(FileReadError{FileReadFault::Other, path.string() + ": " + std::strerror(errno)});
  }
  std::string text;
  char buffer[65536];
  // The final partial read sets failbit but still has a gcount above zero, so its bytes are
  // appended before the loop ends.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      return std::unexpected(FileReadError{FileReadFault::Other, path.string() + ": file is too large"});
    }
  }
  // bad() separates an I/O failure from the ordinary end-of-file that ends the loop.
  if (in.bad()) return std::unexpected(FileReadError{FileReadFault::Other, path.string() + ": read failed"});
  return text;
}

// Non-mapping nodes and non-scalar values read as absent; a scalar is returned as its text, so a
// YAML true comes back as "true".
std::optional<std::string> scalar(const YAML::Node& node, const char* key) {
  if (!node.IsMap()) return std::nullopt;
  const YAML::Node value = node[key];
  if (!value || !value.IsScalar()) return std::nullopt;
  return value.Scalar();
}

// Merges one file's named entries: the first file to name an entry keeps it.
std::optional<std::string> merge_section(const YAML::Node& document, const char* section, const char* body_key,
                                         const std::filesystem::path& base_dir,
                                         std::map<std::string, KubeconfigEntry>& into,
                                         std::vector<std::string>* names) {
  const YAML::Node list = document[section];
  // A missing or null section merges nothing and is not an error.
  if (!list || list.IsNull()) return std::nullopt;
  if (!list.IsSequence()) return std::string("`") + section + "` is not a list";
  for (const auto& item : list) {
    if (!item.IsMap()) return std::string("an entry of `") + section + "` is not a mapping";
    auto name = scalar(item, "name");
    if (!name) return std::string("an entry of `") + section + "` has no name";
    const YAML::Node body = item[body_key];
    // A missing or null body is accepted and stored as an empty mapping.
    if (body && !body.IsNull() && !body.IsMap()) {
      return std::string("entry `") + *name + "` of `" + section + "` is not a mapping";
    }
    // A later duplicate is skipped without comparing bodies, and context_names records only the
    // first, so it keeps the order in which names first appear.
    if (into.contains(*name)) continue;
    // YAML::Clone makes a deep copy, so the entry does not share nodes with the parsed document.
    into.emplace(*name, KubeconfigEntry{body ? YAML::Clone(body) : YAML::Node(YAML::NodeType::Map), base_dir});
    if (names) names->push_back(*name);
  }
  return std::nullopt;
}

std::optional<std::string> merge_file(const std::string& text, const std::filesystem::path& path,
                                      Kubeconfig& into) {
  YAML::Node document;
  try {
    document = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    return path.string() + ": " + error.what();
  }
  // An empty file contributes nothing, yet the caller still counts it as read.
  if (!document || document.IsNull()) return std::nullopt;
  if (!document.IsMap()) return path.string() + ": not a kubeconfig mapping";
  const auto base_dir = path.parent_path();
  // Sections merge in the order contexts, clusters, users; the first bad one ends the file, with
  // its path prefixed to the message.
  if (auto bad = merge_section(document, "contexts", "context", base_dir, into.contexts, &into.context_names)) {
    return path.string() + ": " + *bad;
  }
  if (auto bad = merge_section(document, "clusters", "cluster", base_dir, into.clusters, nullptr)) {
    return path.string() + ": " + *bad;
  }
  if (auto bad = merge_section(document, "users", "user", base_dir, into.users, nullptr)) {
    return path.string() + ": " + *bad;
  }
  return std::nullopt;
}

// Inline data wins over a file name, as the usual clients have it.
std::expected<std::optional<std::string>, std::string> material(const KubeconfigEntry& entry, const char* data_key,
                                                                 const char* file_key) {
  // The outer error covers bad base64 or an unreadable file; an empty inner optional means neither
  // key is present.
  if (auto data = scalar(entry.body, data_key)) {
    auto decoded = base::text::base64_decode(*data);
    if (!decoded) return std::unexpected(std::string(data_key) + " is not valid base64: " + decoded.error());
    return std::optional<std::string>(std::move(*decoded));
  }
  if (auto file = scalar(entry.body, file_key)) {
    std::filesystem::path path(*file);
    // Relative paths resolve against the directory of the file that defined the entry:
    // certificate-authority: ca.crt from /home/u/.kube/config reads /home/u/.kube/ca.crt.
    if (path.is_relative()) path = entry.base_dir / path;
    auto read = read_file(path);
    if (!read) return std::unexpected(std::string("cannot read ") + file_key + " " + read.error().message);
    return std::optional<std::string>(std::move(*read));
  }
  return std::optional<std::string>();
}

}  // namespace

std::expected<Kubeconfig, KubeconfigReadError> read_kubeconfig(std::optional<std::string> kubeconfig_variable,
                                                               std::optional<std::filesystem::path> home) {
  std::vector<std::filesystem::path> files;
  if (kubeconfig_variable && !kubeconfig_variable->empty()) {
    std::stringstream list(*kubeconfig_variable);
    std::string item;
    // Empty items are dropped, so "a::b:" yields a and b; a value that is empty or only colons
    // falls back to the home file.
    while (std::getline(list, item, ':')) {
      if (!item.empty()) files.emplace_back(item);
    }
  }
  if (files.empty()) {
    if (!home) {
      return std::unexpected(KubeconfigReadError{KubeconfigReadErrorKind::PathUnknown,
                                                 "failed to determine the kubeconfig path: no home directory"});
    }
    files.push_back(*home / ".kube" / "config");
  }
  Kubeconfig config;
  bool any_read = false;
  std::string first_missing;
  for (const auto& file : files) {
    auto text = read_file(file);
    if (!text) {
      // A listed file that does not exist is passed over, as the usual clients do.
      if (text.error().fault == FileReadFault::Missing) {
        // The first missing file's message is kept only to report NotFound when no file could be
        // read.
        if (first_missing.empty()) first_missing = text.error().message;
        continue;
      }
      return std::unexpected(KubeconfigReadError{KubeconfigReadErrorKind::Other, text.error().message});
    }
    any_read = true;
    // A bad file discards everything merged so far, since the error is returned instead of the
    // partial config.
    if (auto bad = merge_file(*text, file, config)) {
      return std::unexpected(KubeconfigReadError{KubeconfigReadErrorKind::Other, *bad});
    }
  }
  if (!any_read) return std::unexpected(KubeconfigReadError{KubeconfigReadErrorKind::NotFound, first_missing});
  return config;
}

std::expected<Kubeconfig, KubeconfigReadError> read_default_kubeconfig() {
  std::optional<std::string> variable;
  // An empty KUBECONFIG is passed through, and read_kubeconfig treats it like an unset one.
  if (const char* value = std::getenv("KUBECONFIG")) variable = value;
  return read_kubeconfig(std::move(variable), base::fs::home_directory());
}

std::expected<ClusterConnection, std::string> connection_for_context(const Kubeconfig& config,
                                                                     const std::string& context) {
  auto found_context = config.contexts.find(context);
  if (found_context == config.contexts.end()) return std::unexpected("context `" + context + "` not found");
  const auto& context_body = found_context->second.body;
  auto cluster_name = scalar(context_body, "cluster");
  if (!cluster_name || cluster_name->empty()) return std::unexpected("context `" + context + "` names no cluster");
  auto found_cluster = config.clusters.find(*cluster_name);
  if (found_cluster == config.clusters.end()) return std::unexpected("cluster `" + *cluster_name + "` not found");
  const auto& cluster = found_cluster->second;

  ClusterConnection connection;
  auto server = scalar(cluster.body, "server");
  if (!server || server->empty()) return std::unexpected("cluster `" + *cluster_name + "` has no server");
  auto parsed_server = boost::urls::parse_absolute_uri(*server);
  // Only absolute http or https URLs pass.
  if (!parsed_server || (parsed_server->scheme() != "https" && parsed_server->scheme() != "http")) {
    return std::unexpected("cluster `" + *cluster_name + "` has an invalid server URL `" + *server + "`");
  }
  connection.server = *server;
  while (connection.server.ends_with('/')) connection.server.pop_back();
  auto ca = material(cluster, "certificate-authority-data", "certificate-authority");
  if (!ca) return std::unexpected(ca.error());
  connection.ca_pem = std::move(*ca);
  // Only the exact text "true" enables skipping verification; any other value, such as "yes", sets
  // it false.
  if (auto insecure = scalar(cluster.body, "insecure-skip-tls-verify")) {
    connection.insecure_skip_tls_verify = *insecure == "true";
  }
  if (auto proxy = scalar(cluster.body, "proxy-url")) {
    if (!boost::urls::parse_absolute_uri(*proxy)) return std::unexpected("invalid proxy URL `" + *proxy + "`");
    connection.proxy_url = *proxy;
  }
  // An empty namespace leaves default_namespace as it was.
  if (auto ns = scalar(context_body, "namespace"); ns && !ns->empty()) connection.default_namespace = *ns;

  // A context without a user connects anonymously.
  auto user_name = scalar(context_body, "user");
  if (user_name && !user_name->empty()) {
    auto found_user = config.users.find(*user_name);
    if (found_user == config.users.end()) return std::unexpected("user `" + *user_name + "` not found");
    const auto& user = found_user->second;
    // exec and auth-provider users are refused before any certificate or key is read.
    if (user.body.IsMap() && (user.body["exec"] || user.body["auth-provider"])) {
      return std::unexpected("user `" + *user_name + "` needs a credential plugin, which is not supported");
    }
    auto cert = material(user, "client-certificate-data", "client-certificate");
    if (!cert) return std::unexpected(cert.error());
    auto key = material(user, "client-key-data", "client-key");
    if (!key) return std::unexpected(key.error());
    // Certificate and key must come together; having neither is accepted, as for a user with only
    // a token.
    if (cert->has_value() != key->has_value()) {
      return std::unexpected("user `" + *user_name + "` has a client certificate without its key or a key without its certificate");
    }
    connection.client_cert_pem = std::move(*cert);
    connection.client_key_pem = std::move(*key);
    // A non-empty inline token wins; an empty one falls through to tokenFile.
    if (auto token = scalar(user.body, "token"); token && !token->empty()) {
      connection.token = *token;
    } else if (auto token_file = scalar(user.body, "tokenFile")) {
      std::filesystem::path path(*token_file);
      if (path.is_relative()) path = user.base_dir / path;
      auto read = read_file(path);
      if (!read) return std::unexpected("cannot read tokenFile " + read.error().message);
      // Trailing CR and LF characters are then removed from the file's text, so "abc" followed by
      // CR LF gives "abc"; other whitespace stays.
      auto value = std::move(*read);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
      connection.token = std::move(value);
    }
    // Username and password are copied whenever present, independent of token and certificate.
    connection.username = scalar(user.body, "username");
    connection.password = scalar(user.body, "password");
  }
  return connection;
}

}  // namespace kestrelyn::k8s
