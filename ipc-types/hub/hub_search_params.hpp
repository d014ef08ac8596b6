#pragma once
// Parameters of `hub_search`. An absent page or page size is left to the registry search
// client's own defaults; the record neither defaults nor range-checks them.

#include <cstdint>
#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct HubSearchParams {
  std::string query;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  friend bool operator==(const HubSearchParams&, const HubSearchParams&) = default;
};

template <>
struct RecordDecl<HubSearchParams> {
  static constexpr std::string_view name = "HubSearchParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("query", &HubSearchParams::query),
                           optional_null("page", &HubSearchParams::page),
                           optional_null("pageSize", &HubSearchParams::page_size));
  }
};

}  // namespace kestrelyn::ipc
