#pragma once
// The check of one watch: the containers on its host that run the watched reference, the digest
// each of them runs, those the Watchtower updater manages set aside, the registry's current
// digest, and the decision. A check never fails as a whole; every problem is a result with
// status "error" and a message, so one bad watch never stops the others.

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/image_upgrade/registry_client.hpp"
#include "core/image_upgrade/types.hpp"
#include "ipc-types/image/registry_credential_params.hpp"

namespace kestrelyn::image_upgrade {

// A rate limit without a Retry-After waits this long.
inline constexpr std::uint64_t kDefaultRetryAfterSeconds = 900;

// `cache` belongs to the run and outlives the check; the registry is asked only for references
// it does not hold yet, and every answer (failures too) is kept in it.
boost::asio::awaitable<CheckResult> check_one(std::shared_ptr<const host_resolver::ResolvedHostContext> host,
                                              Subscription watch,
                                              std::optional<ipc::RegistryCredentialParams> credentials,
                                              std::shared_ptr<const RemoteDigestResolver> resolver,
                                              LookupCache* cache, async::CancellationToken token);

}  // namespace kestrelyn::image_upgrade
