#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ListVolumeParams {
  // The engine's list filters, passed on unchanged; every value must be an array of strings.
  std::optional<std::map<std::string, std::vector<std::string>>> filters{};
  friend bool operator==(const ListVolumeParams&, const ListVolumeParams&) = default;
};

template <>
struct RecordDecl<ListVolumeParams> {
  static constexpr std::string_view name = "ListVolumeParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("filters", &ListVolumeParams::filters));
  }
};

}  // namespace kestrelyn::ipc
