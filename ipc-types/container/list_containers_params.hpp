/*
 * Optional switches and filters for listing containers, each decoded with optional_null so a
 * missing key and a null both leave the field empty.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Every field is optional so that {} lists the running containers with the engine's defaults.
struct ListContainersParams {
  std::optional<bool> all{};
  std::optional<Isize> limit{};
  std::optional<bool> size{};
  // An empty optional, from an absent or null key, differs from a sent {} that decodes to an
  // engaged empty map.
  std::optional<std::map<std::string, std::vector<std::string>>> filters{};
  friend bool operator==(const ListContainersParams&, const ListContainersParams&) = default;
};

template <>
struct RecordDecl<ListContainersParams> {
  static constexpr std::string_view name = "ListContainersParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("all", &ListContainersParams::all),
                           optional_null("limit", &ListContainersParams::limit),
                           optional_null("size", &ListContainersParams::size),
                           optional_null("filters", &ListContainersParams::filters));
  }
};

}  // namespace kestrelyn::ipc
