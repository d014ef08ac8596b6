#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Query parameters of the engine's create call.
struct CreateContainerOptions {
  std::string name{};
  std::optional<std::string> platform{};
  friend bool operator==(const CreateContainerOptions&, const CreateContainerOptions&) = default;
};

struct CreateContainerParams {
  CreateContainerOptions params{};
  // The engine's create-container body, carried unchecked: the create handler decodes it, so
  // this record accepts any JSON here, null included.
  Json config{};
  friend bool operator==(const CreateContainerParams&, const CreateContainerParams&) = default;
};

template <>
struct RecordDecl<CreateContainerOptions> {
  static constexpr std::string_view name = "CreateContainerOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &CreateContainerOptions::name),
                           optional_null("platform", &CreateContainerOptions::platform));
  }
};

template <>
struct RecordDecl<CreateContainerParams> {
  static constexpr std::string_view name = "CreateContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("params", &CreateContainerParams::params),
                           required("config", &CreateContainerParams::config));
  }
};

}  // namespace kestrelyn::ipc
