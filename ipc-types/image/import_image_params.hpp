/*
 * Declares the import_image request record and its RecordDecl, which maps source and quiet to wire
 * keys of the same name.
 */
#pragma once
// Parameters of `import_image`.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct ImportImageParams {
  std::string source;  // image archive to load, on the daemon's machine
  // std::optional<bool> keeps three states apart (absent, false and true), and the key is read
  // through optional_null.
  std::optional<bool> quiet;
  friend bool operator==(const ImportImageParams&, const ImportImageParams&) = default;
};

template <>
struct RecordDecl<ImportImageParams> {
  static constexpr std::string_view name = "ImportImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("source", &ImportImageParams::source),
                           optional_null("quiet", &ImportImageParams::quiet));
  }
};

}  // namespace kestrelyn::ipc
