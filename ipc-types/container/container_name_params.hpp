/*
 * Declares four single-field parameter records and their codec declarations, each with one
 * required "name" key. The declarations differ only in type and schema name, so a change to the
 * key or its rules has to be made in all four.
 */
#pragma once
// Procedures that need nothing but the container: four records of one shape, kept apart so
// that each procedure publishes a schema under its own name.

#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct InspectContainerConfigParams {
  std::string name{};  // name or identifier
  friend bool operator==(const InspectContainerConfigParams&,
                         const InspectContainerConfigParams&) = default;
};

// Only InspectContainerConfigParams notes that name may also be an identifier; these three decode
// the same required string with no further check in their own declarations.
struct StartContainerParams {
  std::string name{};
  friend bool operator==(const StartContainerParams&, const StartContainerParams&) = default;
};

struct PauseContainerParams {
  std::string name{};
  friend bool operator==(const PauseContainerParams&, const PauseContainerParams&) = default;
};

struct UnpauseContainerParams {
  std::string name{};
  friend bool operator==(const UnpauseContainerParams&, const UnpauseContainerParams&) = default;
};

template <>
struct RecordDecl<InspectContainerConfigParams> {
  // Each specialization must carry its own name string, since that string and not the C++ type is
  // the schema name published; a copied declaration left unchanged would publish two schemas under
  // one name.
  static constexpr std::string_view name = "InspectContainerConfigParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &InspectContainerConfigParams::name));
  }
};

template <>
struct RecordDecl<StartContainerParams> {
  static constexpr std::string_view name = "StartContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &StartContainerParams::name));
  }
};

template <>
struct RecordDecl<PauseContainerParams> {
  static constexpr std::string_view name = "PauseContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &PauseContainerParams::name));
  }
};

template <>
struct RecordDecl<UnpauseContainerParams> {
  static constexpr std::string_view name = "UnpauseContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &UnpauseContainerParams::name));
  }
};

}  // namespace kestrelyn::ipc
