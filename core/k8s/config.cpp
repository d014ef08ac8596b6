#include "core/k8s/config.hpp"

#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"
#include "core/k8s/sensitive.hpp"

namespace kestrelyn::k8s::config {

namespace asio = boost::asio;
using error::CoreError;

asio::awaitable<std::expected<ipc::K8sListResult<ipc::SecretSummary>, CoreError>> list_secrets(
    KubeClient client, std::optional<std::string> namespace_name) {
  auto listed_op = client.list(resources::kSecrets, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::SecretSummary>(listed, &sensitive::secret_to_summary);
}

asio::awaitable<std::expected<ipc::SecretSafeDetail, CoreError>> get_secret(KubeClient client,
                                                                           std::string namespace_name,
                                                                           std::string name) {
  auto read_op = client.get(resources::kSecrets, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  co_return sensitive::secret_to_safe_detail(*read);
}

}  // namespace kestrelyn::k8s::config
