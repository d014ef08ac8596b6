/*
 * Models a probe outcome as a variant of four records, three with no fields and one carrying a
 * reason, and pairs it with the probed path in ProbedPath. The tag sits inside the outcome's own
 * object, so each field-less outcome encodes as an object holding only the tag, and an unknown
 * outcome adds reason beside it.
 */
#pragma once
// What the restore preview found at an archived bind mount's host path on the target host.
// The outcome's tag key is "result" and its strings are snake_case, so a probed path nests two
// "result" keys: {"path": ..., "result": {"result": "empty"}}.

#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct TargetProbeMissing {
  friend bool operator==(const TargetProbeMissing&, const TargetProbeMissing&) = default;
};
struct TargetProbeEmpty {
  friend bool operator==(const TargetProbeEmpty&, const TargetProbeEmpty&) = default;
};
struct TargetProbeNonEmpty {
  friend bool operator==(const TargetProbeNonEmpty&, const TargetProbeNonEmpty&) = default;
};
struct TargetProbeUnknown {
  std::string reason{};  // why the probe gave no answer
  friend bool operator==(const TargetProbeUnknown&, const TargetProbeUnknown&) = default;
};

// A default TargetProbe holds Missing, the first alternative, so an unset result reads as a
// missing path rather than as unknown.
struct TargetProbe {
  std::variant<TargetProbeMissing, TargetProbeEmpty, TargetProbeNonEmpty, TargetProbeUnknown>
      value{};
  friend bool operator==(const TargetProbe&, const TargetProbe&) = default;
};

struct ProbedPath {
  std::string path{};
  // Decoded as a required key, so a ProbedPath without a result object fails even though the
  // Missing outcome has no fields of its own.
  TargetProbe result{};
  friend bool operator==(const ProbedPath&, const ProbedPath&) = default;
};

template <>
struct RecordDecl<TargetProbeMissing> {
  static constexpr std::string_view name = "TargetProbeMissing";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TargetProbeEmpty> {
  static constexpr std::string_view name = "TargetProbeEmpty";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TargetProbeNonEmpty> {
  static constexpr std::string_view name = "TargetProbeNonEmpty";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TargetProbeUnknown> {
  static constexpr std::string_view name = "TargetProbeUnknown";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("reason", &TargetProbeUnknown::reason));
  }
};

template <>
struct UnionDecl<TargetProbe> {
  static constexpr std::string_view name = "TargetProbe";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "result";
  static constexpr std::string_view content = "";
  // Listed in the order of the variant's alternatives, which is how each tag is matched to its
  // record; the NonEmpty tag is non_empty with an underscore, not camelCase like the record keys.
  static constexpr std::array variants = {
      VariantName{"missing", "Missing"},
      VariantName{"empty", "Empty"},
      VariantName{"non_empty", "NonEmpty"},
      VariantName{"unknown", "Unknown"},
  };
};

template <>
struct RecordDecl<ProbedPath> {
  static constexpr std::string_view name = "ProbedPath";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("path", &ProbedPath::path),
                           required("result", &ProbedPath::result));
  }
};

}  // namespace kestrelyn::ipc
