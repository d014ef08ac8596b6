#pragma once
// The user's kubeconfig, read the way the usual clients read it: the files listed in
// KUBECONFIG (merged, the first file to name an entry wins) or else ~/.kube/config, and the
// connection settings of one context taken from it. Nothing is written and nothing is cached.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace kestrelyn::k8s {

enum class KubeconfigReadErrorKind {
  PathUnknown,  // no KUBECONFIG and no home directory
  NotFound,     // no listed file exists
  Other,        // unreadable, not YAML, not a kubeconfig
};

struct KubeconfigReadError {
  KubeconfigReadErrorKind kind{KubeconfigReadErrorKind::Other};
  std::string message;
};

// One named entry (context, cluster or user) and the folder of the file it came from, against
// which its relative file names are read.
struct KubeconfigEntry {
  YAML::Node body;
  std::filesystem::path base_dir;
};

struct Kubeconfig {
  std::vector<std::string> context_names;  // in file order
  std::map<std::string, KubeconfigEntry> contexts;
  std::map<std::string, KubeconfigEntry> clusters;
  std::map<std::string, KubeconfigEntry> users;
};

// What a client needs to reach one cluster as one user. Key material stays in memory.
struct ClusterConnection {
  std::string server;
  std::optional<std::string> ca_pem;
  std::optional<std::string> client_cert_pem;
  std::optional<std::string> client_key_pem;
  std::optional<std::string> token;
  std::optional<std::string> username;
  std::optional<std::string> password;
  bool insecure_skip_tls_verify{false};
  std::optional<std::string> proxy_url;
  std::string default_namespace{"default"};
};

// `kubeconfig_variable` is KUBECONFIG's value when set; `home` the user's home directory.
std::expected<Kubeconfig, KubeconfigReadError> read_kubeconfig(std::optional<std::string> kubeconfig_variable,
                                                               std::optional<std::filesystem::path> home);

// The same from the daemon's own environment.
std::expected<Kubeconfig, KubeconfigReadError> read_default_kubeconfig();

// The error is the loader's message.
std::expected<ClusterConnection, std::string> connection_for_context(const Kubeconfig& config,
                                                                     const std::string& context);

}  // namespace kestrelyn::k8s
