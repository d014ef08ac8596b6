#pragma once
// The Kubernetes API client: plain HTTPS GETs through libcurl with the kubeconfig's key
// material held in memory, a time limit on connecting and on every silent stretch of reading,
// and the API's error answers kept apart from every other failure.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/k8s/kube_error.hpp"
#include "core/k8s/kubeconfig.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::k8s {

using Json = ipc::Json;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct ClientTimeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The longest the server may stay silent while an answer is read (or a request written).
  std::chrono::seconds read{295};
};

// A resource of the API: group "" is the core group.
struct ResourceRef {
  std::string group;
  std::string version;
  std::string plural;
};

struct ListOptions {
  std::optional<std::string> label_selector;
  std::optional<std::string> field_selector;
};

// "/api/v1/namespaces/ns/pods/name/log"; every segment percent-encoded.
std::string resource_path(const ResourceRef& resource, const std::optional<std::string>& namespace_name,
                          const std::optional<std::string>& name = std::nullopt,
                          const std::optional<std::string>& subresource = std::nullopt);

// A field selector of exact matches, each value escaped by the selector rules (backslash, comma
// and equals sign take a backslash), so an object's name can never add a term of its own.
std::string field_selector(const std::vector<std::pair<std::string, std::string>>& terms);

// The server URL, the path and the query, every query key and value percent-encoded.
std::string request_url(const std::string& server, const std::string& path, const QueryPairs& query);

class KubeClient {
 public:
  KubeClient(ClusterConnection connection, async::CancellationToken token, ClientTimeouts timeouts = {});

  const std::string& default_namespace() const { return connection_->default_namespace; }

  // The body of a 2xx answer as text; `max_body` bounds what is read.
  boost::asio::awaitable<std::expected<std::string, KubeError>> get_text(std::string path, QueryPairs query,
                                                                        std::size_t max_body) const;
  boost::asio::awaitable<std::expected<Json, KubeError>> get_json(std::string path, QueryPairs query) const;

  // A list of one resource in one namespace, or across all when `namespace_name` is empty.
  boost::asio::awaitable<std::expected<Json, KubeError>> list(ResourceRef resource,
                                                              std::optional<std::string> namespace_name,
                                                              ListOptions options) const;
  boost::asio::awaitable<std::expected<Json, KubeError>> get(ResourceRef resource,
                                                             std::optional<std::string> namespace_name,
                                                             std::string name) const;

 private:
  std::shared_ptr<const ClusterConnection> connection_;
  async::CancellationToken token_;
  ClientTimeouts timeouts_;
};

// The largest answer body a list or object read takes; lists are cut to the response cap later.
inline constexpr std::size_t kMaxApiBody = 256u * 1024 * 1024;

}  // namespace kestrelyn::k8s
