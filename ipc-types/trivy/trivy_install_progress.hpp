/*
 * Declares the progress frames of the Trivy install and update streams as one union,
 * TrivyInstallProgress, whose eight alternatives are named under a "type" key in camelCase. Five
 * of the steps carry no data. The downloading step reports byte counts, and the completed step
 * gives binary_path and, optionally, version. The error step carries a code, a message and
 * optional JSON details. Each alternative has a RecordDecl listing its fields, and the UnionDecl's
 * variants table names them in the alternatives' order.
 */
#pragma once
// Payload of the install and update streams' data frames.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Field-less steps are still separate types, so each one becomes its own alternative with its own
// wire name.
struct TrivyResolvingRelease {
  friend bool operator==(const TrivyResolvingRelease&, const TrivyResolvingRelease&) = default;
};
struct TrivyDownloadingChecksum {
  friend bool operator==(const TrivyDownloadingChecksum&, const TrivyDownloadingChecksum&) = default;
};
struct TrivyDownloading {
  // bytes is required even while total is absent, so a frame with bytes 512 and no total is well
  // formed.
  std::uint64_t bytes{};
  std::optional<std::uint64_t> total;  // none while the size is unknown

  friend bool operator==(const TrivyDownloading&, const TrivyDownloading&) = default;
};
struct TrivyVerifying {
  friend bool operator==(const TrivyVerifying&, const TrivyVerifying&) = default;
};
struct TrivyExtracting {
  friend bool operator==(const TrivyExtracting&, const TrivyExtracting&) = default;
};
struct TrivyInstalling {
  friend bool operator==(const TrivyInstalling&, const TrivyInstalling&) = default;
};
struct TrivyInstallCompleted {
  std::string binary_path;
  // binary_path is required, while version may be absent or null.
  std::optional<std::string> version;

  friend bool operator==(const TrivyInstallCompleted&, const TrivyInstallCompleted&) = default;
};
struct TrivyInstallError {
  std::string code;
  std::string message;
  // The details use optional_null here, whereas TerminalError declares its details with
  // optional_omitted.
  std::optional<Json> details;

  friend bool operator==(const TrivyInstallError&, const TrivyInstallError&) = default;
};

struct TrivyInstallProgress {
  std::variant<TrivyResolvingRelease, TrivyDownloadingChecksum, TrivyDownloading, TrivyVerifying,
               TrivyExtracting, TrivyInstalling, TrivyInstallCompleted, TrivyInstallError>
      value;

  friend bool operator==(const TrivyInstallProgress&, const TrivyInstallProgress&) = default;
};

template <>
struct RecordDecl<TrivyResolvingRelease> {
  static constexpr std::string_view name = "TrivyResolvingRelease";
  static constexpr std::string_view doc = "";
  // The field-less steps return std::tuple<>{} directly. The empty records in the other files
  // build the same empty tuple with std::make_tuple().
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyDownloadingChecksum> {
  static constexpr std::string_view name = "TrivyDownloadingChecksum";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyDownloading> {
  static constexpr std::string_view name = "TrivyDownloading";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyDownloading;
    return std::make_tuple(required("bytes", &T::bytes), optional_null("total", &T::total));
  }
};

template <>
struct RecordDecl<TrivyVerifying> {
  static constexpr std::string_view name = "TrivyVerifying";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyExtracting> {
  static constexpr std::string_view name = "TrivyExtracting";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyInstalling> {
  static constexpr std::string_view name = "TrivyInstalling";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyInstallCompleted> {
  static constexpr std::string_view name = "TrivyInstallCompleted";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyInstallCompleted;
    return std::make_tuple(required("binaryPath", &T::binary_path),
                           optional_null("version", &T::version));
  }
};

template <>
struct RecordDecl<TrivyInstallError> {
  static constexpr std::string_view name = "TrivyInstallError";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyInstallError;
    return std::make_tuple(required("code", &T::code),
                           required("message", &T::message),
                           optional_null("details", &T::details));
  }
};

template <>
struct UnionDecl<TrivyInstallProgress> {
  static constexpr std::string_view name = "TrivyInstallProgress";
  static constexpr std::string_view doc = "";
  // InnerTag with an empty content key, the same shape as both terminal unions.
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // This order matches the std::variant alternatives one for one. The wire names are camelCase,
  // unlike the snake_case task kinds.
  static constexpr std::array variants = {
      VariantName{"resolvingRelease", "ResolvingRelease"},
      VariantName{"downloadingChecksum", "DownloadingChecksum"},
      VariantName{"downloading", "Downloading"},
      VariantName{"verifying", "Verifying"},
      VariantName{"extracting", "Extracting"},
      VariantName{"installing", "Installing"},
      VariantName{"completed", "Completed"},
      VariantName{"error", "Error"},
  };
};

}  // namespace kestrelyn::ipc
