#pragma once
// Parameters of the compose procedures that act on one service or on all of them: start, stop,
// restart and the pull stream. They share a shape but stay separate records, so each procedure
// reads, reports and publishes its schema under its own name.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/compose/compose_global_options.hpp"

namespace kestrelyn::ipc {

struct ComposeStartParams {
  ComposeGlobalOptions options;
  std::optional<std::string> service;  // absent: every service of the project
  friend bool operator==(const ComposeStartParams&, const ComposeStartParams&) = default;
};

struct ComposeStopParams {
  ComposeGlobalOptions options;
  std::optional<std::string> service;
  friend bool operator==(const ComposeStopParams&, const ComposeStopParams&) = default;
};

struct ComposeRestartParams {
  ComposeGlobalOptions options;
  std::optional<std::string> service;
  friend bool operator==(const ComposeRestartParams&, const ComposeRestartParams&) = default;
};

struct ComposePullParams {
  ComposeGlobalOptions options;
  std::optional<std::string> service;
  friend bool operator==(const ComposePullParams&, const ComposePullParams&) = default;
};

template <>
struct RecordDecl<ComposeStartParams> {
  static constexpr std::string_view name = "ComposeStartParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(flatten(&ComposeStartParams::options),
                           optional_null("service", &ComposeStartParams::service));
  }
};

template <>
struct RecordDecl<ComposeStopParams> {
  static constexpr std::string_view name = "ComposeStopParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(flatten(&ComposeStopParams::options),
                           optional_null("service", &ComposeStopParams::service));
  }
};

template <>
struct RecordDecl<ComposeRestartParams> {
  static constexpr std::string_view name = "ComposeRestartParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(flatten(&ComposeRestartParams::options),
                           optional_null("service", &ComposeRestartParams::service));
  }
};

template <>
struct RecordDecl<ComposePullParams> {
  static constexpr std::string_view name = "ComposePullParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(flatten(&ComposePullParams::options),
                           optional_null("service", &ComposePullParams::service));
  }
};

}  // namespace kestrelyn::ipc
