#pragma once
// One page of repository search results. Read straight from the public registry's answer,
// whose snake_case keys are accepted beside our camelCase ones, and always written in camelCase,
// so no mapping step sits between the upstream answer and ours.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct HubSearchResult {
  std::optional<std::string> repo_name;
  std::optional<std::string> short_description;
  std::optional<std::uint64_t> star_count;
  std::optional<std::uint64_t> pull_count;
  std::optional<bool> is_official;
  std::optional<bool> is_automated;
  friend bool operator==(const HubSearchResult&, const HubSearchResult&) = default;
};

struct HubSearchResponse {
  std::vector<HubSearchResult> results;
  std::optional<std::uint64_t> count;
  std::optional<std::string> next;      // the upstream's own link to the next page, unchanged
  std::optional<std::string> previous;  // likewise for the previous page
  friend bool operator==(const HubSearchResponse&, const HubSearchResponse&) = default;
};

template <>
struct RecordDecl<HubSearchResult> {
  using R = HubSearchResult;
  static constexpr std::string_view name = "HubSearchResult";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        also_read_as(optional_null("repoName", &R::repo_name), "repo_name"),
        also_read_as(optional_null("shortDescription", &R::short_description), "short_description"),
        also_read_as(optional_null("starCount", &R::star_count), "star_count"),
        also_read_as(optional_null("pullCount", &R::pull_count), "pull_count"),
        also_read_as(optional_null("isOfficial", &R::is_official), "is_official"),
        also_read_as(optional_null("isAutomated", &R::is_automated), "is_automated"));
  }
};

template <>
struct RecordDecl<HubSearchResponse> {
  static constexpr std::string_view name = "HubSearchResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("results", &HubSearchResponse::results),
                           optional_null("count", &HubSearchResponse::count),
                           optional_null("next", &HubSearchResponse::next),
                           optional_null("previous", &HubSearchResponse::previous));
  }
};

}  // namespace kestrelyn::ipc
