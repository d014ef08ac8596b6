/*
 * Declares the request records of the trivy procedures and registers each with the codec through a
 * RecordDecl specialization. Each specialization gives the record's name and lists its wire
 * fields. Only scan and install carry fields. Update, remove, status and dir carry no fields, so
 * every procedure still has a body type of its own.
 */
#pragma once
// Request bodies of the trivy procedures. None of them is bound to a host.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// The image member is registered with required. The db_repository member is registered with
// optional_null, matching its std::optional type.
struct TrivyScanParams {
  std::string image;
  // Handed to the scanner only when it is not blank.
  std::optional<std::string> db_repository;

  friend bool operator==(const TrivyScanParams&, const TrivyScanParams&) = default;
};

struct TrivyInstallParams {
  std::optional<std::string> version;  // none: the newest release

  friend bool operator==(const TrivyInstallParams&, const TrivyInstallParams&) = default;
};

// These four field-free bodies compare equal to any other instance of the same type, because a
// defaulted operator== over no members is always true.
struct TrivyUpdateParams {
  friend bool operator==(const TrivyUpdateParams&, const TrivyUpdateParams&) = default;
};
struct TrivyRemoveParams {
  friend bool operator==(const TrivyRemoveParams&, const TrivyRemoveParams&) = default;
};
struct TrivyStatusParams {
  friend bool operator==(const TrivyStatusParams&, const TrivyStatusParams&) = default;
};
struct TrivyDirParams {
  friend bool operator==(const TrivyDirParams&, const TrivyDirParams&) = default;
};

template <>
struct RecordDecl<TrivyScanParams> {
  static constexpr std::string_view name = "TrivyScanParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TrivyScanParams;
    // The wire key is camelCase, dbRepository, while the member is db_repository, so renaming the
    // key string changes what the other end must send.
    return std::make_tuple(required("image", &T::image),
                           optional_null("dbRepository", &T::db_repository));
  }
};

template <>
struct RecordDecl<TrivyInstallParams> {
  static constexpr std::string_view name = "TrivyInstallParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_null("version", &TrivyInstallParams::version));
  }
};

template <>
struct RecordDecl<TrivyUpdateParams> {
  static constexpr std::string_view name = "TrivyUpdateParams";
  static constexpr std::string_view doc = "";
  // An empty tuple declares that these four bodies have no fields.
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyRemoveParams> {
  static constexpr std::string_view name = "TrivyRemoveParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyStatusParams> {
  static constexpr std::string_view name = "TrivyStatusParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<TrivyDirParams> {
  static constexpr std::string_view name = "TrivyDirParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

}  // namespace kestrelyn::ipc
