/*
 * Holds at most one stream substitute in a function-local static, replaced whole by each install.
 */
#include "daemon/runtime/stream_substitute.hpp"

#include <optional>

namespace kestrelyn::runtime {

namespace {

std::optional<StreamSubstitute>& installed() {
  static std::optional<StreamSubstitute> substitute;
  return substitute;
}

}  // namespace

void install_stream_substitute(StreamSubstitute substitute) { installed() = std::move(substitute); }

StreamOpener stream_substitute_for(std::string_view procedure) {
  const auto& substitute = installed();
  // Matching is exact and case-sensitive; no substitute, or another procedure's, yields null.
  if (!substitute || substitute->procedure != procedure) return nullptr;
  return substitute->open;
}

}  // namespace kestrelyn::runtime
