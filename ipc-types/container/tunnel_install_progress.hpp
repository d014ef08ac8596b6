/*
 * Each install stage is its own record, and one std::variant wraps them, so a frame holds exactly
 * one stage. Stages with no data are empty structs whose field lists are empty tuples. Downloading
 * carries byte counts, and Completed carries the installed binary's path. The union declaration
 * uses the InnerTag style with "type" as the tag key, and gives each alternative a wire name and a
 * schema name. Its entries follow the order of the variant's alternatives. A new stage needs a
 * struct, a RecordDecl, a variant alternative and a matching VariantName entry.
 */
#pragma once
// Progress of the cloudflared installation, one value per stream frame.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Stages without data still get their own type, so each one is a distinct variant alternative with
// its own wire name.
struct TunnelInstallResolvingRelease {
  friend bool operator==(const TunnelInstallResolvingRelease&,
                         const TunnelInstallResolvingRelease&) = default;
};

struct TunnelInstallDownloading {
  std::uint64_t bytes{};               // downloaded so far
  std::optional<std::uint64_t> total{};  // written as null while the size is unknown
  friend bool operator==(const TunnelInstallDownloading&,
                         const TunnelInstallDownloading&) = default;
};

struct TunnelInstallVerifying {
  friend bool operator==(const TunnelInstallVerifying&, const TunnelInstallVerifying&) = default;
};

struct TunnelInstallExtracting {
  friend bool operator==(const TunnelInstallExtracting&, const TunnelInstallExtracting&) = default;
};

// The last stage. binary_path is required while version may be null, so a frame can give the
// tool's location even without a version string.
struct TunnelInstallCompleted {
  std::string binary_path{};
  std::optional<std::string> version{};
  friend bool operator==(const TunnelInstallCompleted&, const TunnelInstallCompleted&) = default;
};

struct TunnelInstallProgress {
  // std::variant default-constructs its first alternative, so value{} starts out as
  // ResolvingRelease.
  std::variant<TunnelInstallResolvingRelease, TunnelInstallDownloading, TunnelInstallVerifying,
               TunnelInstallExtracting, TunnelInstallCompleted>
      value{};
  friend bool operator==(const TunnelInstallProgress&, const TunnelInstallProgress&) = default;
};

template <>
struct RecordDecl<TunnelInstallResolvingRelease> {
  static constexpr std::string_view name = "TunnelInstallResolvingRelease";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TunnelInstallDownloading> {
  static constexpr std::string_view name = "TunnelInstallDownloading";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("bytes", &TunnelInstallDownloading::bytes),
                           optional_null("total", &TunnelInstallDownloading::total));
  }
};

template <>
struct RecordDecl<TunnelInstallVerifying> {
  static constexpr std::string_view name = "TunnelInstallVerifying";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TunnelInstallExtracting> {
  static constexpr std::string_view name = "TunnelInstallExtracting";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TunnelInstallCompleted> {
  static constexpr std::string_view name = "TunnelInstallCompleted";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("binaryPath", &TunnelInstallCompleted::binary_path),
                           optional_null("version", &TunnelInstallCompleted::version));
  }
};

template <>
struct UnionDecl<TunnelInstallProgress> {
  static constexpr std::string_view name = "TunnelInstallProgress";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // One entry per variant alternative, in the variant's own order. For example, the second
  // alternative, TunnelInstallDownloading, pairs with "downloading" and "Downloading".
  static constexpr std::array variants = {
      VariantName{"resolvingRelease", "ResolvingRelease"},
      VariantName{"downloading", "Downloading"},
      VariantName{"verifying", "Verifying"},
      VariantName{"extracting", "Extracting"},
      VariantName{"completed", "Completed"},
  };
};

}  // namespace kestrelyn::ipc
