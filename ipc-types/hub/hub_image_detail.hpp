#pragma once
// Metadata of one repository, read straight from the public registry's answer (its snake_case
// keys accepted beside ours) and written in camelCase.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct HubImageDetail {
  std::optional<std::string> name;
  std::optional<std::string> namespace_;
  std::optional<std::string> description;
  std::optional<std::string> full_description;
  std::optional<std::uint64_t> star_count;
  std::optional<std::uint64_t> pull_count;
  std::optional<std::string> last_updated;  // the upstream's timestamp text, not parsed
  std::optional<bool> is_private;
  friend bool operator==(const HubImageDetail&, const HubImageDetail&) = default;
};

template <>
struct RecordDecl<HubImageDetail> {
  using R = HubImageDetail;
  static constexpr std::string_view name = "HubImageDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(
        optional_null("name", &R::name),
        optional_null("namespace", &R::namespace_),
        optional_null("description", &R::description),
        also_read_as(optional_null("fullDescription", &R::full_description), "full_description"),
        also_read_as(optional_null("starCount", &R::star_count), "star_count"),
        also_read_as(optional_null("pullCount", &R::pull_count), "pull_count"),
        also_read_as(optional_null("lastUpdated", &R::last_updated), "last_updated"),
        also_read_as(optional_null("isPrivate", &R::is_private), "is_private"));
  }
};

}  // namespace kestrelyn::ipc
