/*
 * Runs one watch check as a coroutine. It lists the host's containers through the engine, keeps
 * those whose Image equals the watched reference, and inspects each distinct image once for its
 * repository digest. It then sets aside containers labelled for Watchtower and asks the resolver
 * for the reference's remote digest through a cache shared by the whole run. Every early exit
 * returns a CheckResult with a status instead of failing, and the final status comes from
 * decide_status.
 */
#include "core/image_upgrade/check.hpp"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/image_upgrade/decision.hpp"
#include "core/image_upgrade/image_reference.hpp"

namespace kestrelyn::image_upgrade {

namespace {

// Maps the resolver's answer onto the cache's three outcomes: a digest, a rate limit with its
// optional wait, or a failure text produced by describe.
RegistryLookupResult lookup_of(const std::expected<std::string, RegistryError>& answer) {
  if (answer) return LookupDigest{*answer};
  if (answer.error().kind == RegistryErrorKind::RateLimited) return LookupRateLimited{answer.error().retry_after_seconds};
  return LookupFailed{describe(answer.error())};
}

}  // namespace

boost::asio::awaitable<CheckResult> check_one(std::shared_ptr<const host_resolver::ResolvedHostContext> host,
                                              Subscription watch,
                                              std::optional<ipc::RegistryCredentialParams> credentials,
                                              std::shared_ptr<const RemoteDigestResolver> resolver,
                                              LookupCache* cache, async::CancellationToken token) {
  // A context for another host would list the wrong containers, so a mismatch ends the check at
  // once.
  if (host->host_id != watch.host_id) {
    co_return CheckResult::error(fmt::format("host mismatch: expected {}, got {}", watch.host_id, host->host_id));
  }
  auto client = host->docker();
  if (!client) co_return CheckResult::error(client.error().text);
  auto docker = *client;

  auto listing_request = docker::Request::get({"containers", "json"});
  // all=1 includes stopped containers, so they also count as using the reference.
  listing_request.with_query("all", "1");
  auto listing = co_await docker->call_json(std::move(listing_request), token);
  if (!listing) {
    co_return CheckResult::error("list containers: docker: list_containers_by_image: " +
                                 docker::describe(listing.error()));
  }
  std::vector<ContainerRaw> matching;
  if (listing->is_array()) {
    for (const auto& summary : *listing) {
      auto image = summary.is_object() ? summary.find("Image") : summary.end();
      // The match is exact string equality with the watch's reference, so a reference spelled
      // differently does not match; entries that container_raw_from_summary rejects are skipped as
      // well.
      if (!summary.is_object() || image == summary.end() || !image->is_string() ||
          image->get<std::string>() != watch.image_ref) {
        continue;
      }
      if (auto raw = container_raw_from_summary(summary)) matching.push_back(std::move(*raw));
    }
  }
  // No container uses the reference; this also covers a listing that was not an array.
  if (matching.empty()) {
    CheckResult orphaned;
    orphaned.status = Status::Orphaned;
    co_return orphaned;
  }

  // One inspection per distinct image; a failed one leaves its containers without a digest.
  std::map<std::string, std::optional<std::string>> digests;
  std::vector<ContainerInfo> containers;
  for (auto& raw : matching) {
    auto known = digests.find(raw.image_id);
    // Memoised by image id, so three containers of one image cost a single inspection.
    if (known == digests.end()) {
      auto inspect = docker::Request::get({"images", raw.image_id, "json"});
      auto inspected = co_await docker->call_json(std::move(inspect), token);
      std::optional<std::string> digest;
      if (inspected && inspected->is_object()) {
        if (auto repo_digests = inspected->find("RepoDigests"); repo_digests != inspected->end()) {
          digest = first_repo_digest(*repo_digests);
        }
      }
      known = digests.emplace(raw.image_id, std::move(digest)).first;
    }
    containers.push_back({std::move(raw.id), std::move(raw.name), known->second, std::move(raw.labels)});
  }

  auto [kept, excluded] = filter_watchtower_excluded(containers);
  // When every matching container is managed by Watchtower, nothing is left to report and the
  // registry is never asked.
  if (kept.empty()) {
    CheckResult managed;
    managed.status = Status::WatchtowerManaged;
    managed.excluded_by_watchtower = std::move(excluded);
    co_return managed;
  }

  auto cached = cache->find(watch.image_ref);
  // A reference that fails to parse is cached as a failure too, so later watches of it in the same
  // run go straight to the error.
  if (cached == cache->end()) {
    RegistryLookupResult lookup;
    auto image = parse_image_reference(watch.image_ref);
    if (!image) {
      lookup = LookupFailed{"invalid image reference: " + image.error()};
    } else {
      auto answer = co_await resolver->get_remote_digest(std::move(*image), std::move(credentials), token);
      lookup = lookup_of(answer);
    }
    cached = cache->emplace(watch.image_ref, std::move(lookup)).first;
  }

  CheckResult result;
  result.affected_containers = std::move(kept);
  result.excluded_by_watchtower = std::move(excluded);
  if (const auto* digest = std::get_if<LookupDigest>(&cached->second)) {
    result.remote_digest = digest->digest;
    result.status = decide_status(result.affected_containers, result.remote_digest);
  } else if (const auto* limited = std::get_if<LookupRateLimited>(&cached->second)) {
    // Without a Retry-After value, the wait is kDefaultRetryAfterSeconds, which is 900.
    result = CheckResult::retry_after(limited->seconds.value_or(kDefaultRetryAfterSeconds),
                                      std::move(result.affected_containers), std::move(result.excluded_by_watchtower));
  } else {
    result.status = Status::Error;
    result.error_message = "registry: " + std::get<LookupFailed>(cached->second).text;
  }
  co_return result;
}

}  // namespace kestrelyn::image_upgrade
