/*
 * Models one data frame of the scan stream as a variant of three cases: a progress line with its
 * stage, the scanner's report, or an error. Each case's fields are registered through RecordDecl,
 * the stage's wire strings through EnumDecl, and the union itself through UnionDecl. A frame holds
 * exactly one case at a time, chosen by which alternative of value is set.
 */
#pragma once
// Payload of the scan stream's data frames. Unlike the other progress unions its tag key is
// "kind", not "type".

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// The scan runner derives the stage from the scanner's log lines; `Other` is a line that
// matches none of them.
enum class TrivyScanStage { InitializingDb, DownloadingDb, DetectingTarget, Analyzing, Reporting, Other };

struct TrivyScanProgress {
  TrivyScanStage stage{};
  std::string message;

  friend bool operator==(const TrivyScanProgress&, const TrivyScanProgress&) = default;
};

struct TrivyScanResult {
  Json report;  // the scanner's own JSON report, passed through unchanged

  friend bool operator==(const TrivyScanResult&, const TrivyScanResult&) = default;
};

// The code and message fields are required, while details is a std::optional registered through
// optional_null, so an error frame can carry a code and message with no details.
struct TrivyScanError {
  std::string code;
  std::string message;
  std::optional<Json> details;

  friend bool operator==(const TrivyScanError&, const TrivyScanError&) = default;
};

// A default-constructed frame holds the first alternative, a value-initialized TrivyScanProgress.
// Its stage is InitializingDb, the first enumerator, and its message is empty.
struct TrivyScanFrame {
  std::variant<TrivyScanProgress, TrivyScanResult, TrivyScanError> value;

  friend bool operator==(const TrivyScanFrame&, const TrivyScanFrame&) = default;
};

template <>
struct EnumDecl<TrivyScanStage> {
  static constexpr std::string_view name = "TrivyScanStage";
  static constexpr std::string_view doc = "";
  // The stage wire strings are snake_case, unlike the camelCase strings of the WSL enums, and each
  // enumerator appears exactly once.
  static constexpr std::array values = {
      std::pair{TrivyScanStage::InitializingDb, std::string_view{"initializing_db"}},
      std::pair{TrivyScanStage::DownloadingDb, std::string_view{"downloading_db"}},
      std::pair{TrivyScanStage::DetectingTarget, std::string_view{"detecting_target"}},
      std::pair{TrivyScanStage::Analyzing, std::string_view{"analyzing"}},
      std::pair{TrivyScanStage::Reporting, std::string_view{"reporting"}},
      std::pair{TrivyScanStage::Other, std::string_view{"other"}},
  };
};

template <>
struct RecordDecl<TrivyScanProgress> {
  static constexpr std::string_view name = "TrivyScanProgress";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyScanProgress;
    return std::make_tuple(required("stage", &T::stage), required("message", &T::message));
  }
};

template <>
struct RecordDecl<TrivyScanResult> {
  static constexpr std::string_view name = "TrivyScanResult";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(required("report", &TrivyScanResult::report)); }
};

template <>
struct RecordDecl<TrivyScanError> {
  static constexpr std::string_view name = "TrivyScanError";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyScanError;
    return std::make_tuple(required("code", &T::code),
                           required("message", &T::message),
                           optional_null("details", &T::details));
  }
};

template <>
struct UnionDecl<TrivyScanFrame> {
  static constexpr std::string_view name = "TrivyScanFrame";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view content = "";
  // Each entry sits at the same position as its alternative in value: progress for
  // TrivyScanProgress, result for TrivyScanResult and error for TrivyScanError.
  static constexpr std::array variants = {
      VariantName{"progress", "Progress"},
      VariantName{"result", "Result"},
      VariantName{"error", "Error"},
  };
};

}  // namespace kestrelyn::ipc
