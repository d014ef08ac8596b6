/*
 * Gives each input-free WSL procedure a body type of its own and registers each one through a
 * RecordDecl whose fields() returns an empty tuple. WslUnregisterResponse is the only record here
 * with members. It reports two separate results of unregistering as required booleans.
 */
#pragma once
// The WSL procedures that take no input, and the answer of `wsl_unregister`.

#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// There are seven field-free types here. A defaulted operator== over no members makes any two
// instances of one type equal.
struct WslStatusParams {
  friend bool operator==(const WslStatusParams&, const WslStatusParams&) = default;
};
struct WslSetupParams {
  friend bool operator==(const WslSetupParams&, const WslSetupParams&) = default;
};
struct WslStartParams {
  friend bool operator==(const WslStartParams&, const WslStartParams&) = default;
};
struct WslStopParams {
  friend bool operator==(const WslStopParams&, const WslStopParams&) = default;
};
struct WslReadDaemonConfigParams {
  friend bool operator==(const WslReadDaemonConfigParams&, const WslReadDaemonConfigParams&) = default;
};
struct WslResourcesParams {
  friend bool operator==(const WslResourcesParams&, const WslResourcesParams&) = default;
};
// Unregister takes no input either, and its answer is WslUnregisterResponse below.
struct WslUnregisterParams {
  friend bool operator==(const WslUnregisterParams&, const WslUnregisterParams&) = default;
};

// The two flags are separate booleans, so a response can report the distribution removed while
// state was not cleared, or the reverse. Both flags start false.
struct WslUnregisterResponse {
  bool distro_removed{};
  bool state_cleared{};

  friend bool operator==(const WslUnregisterResponse&, const WslUnregisterResponse&) = default;
};

template <>
struct RecordDecl<WslStatusParams> {
  static constexpr std::string_view name = "WslStatusParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslSetupParams> {
  static constexpr std::string_view name = "WslSetupParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslStartParams> {
  static constexpr std::string_view name = "WslStartParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslStopParams> {
  static constexpr std::string_view name = "WslStopParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslReadDaemonConfigParams> {
  static constexpr std::string_view name = "WslReadDaemonConfigParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslResourcesParams> {
  static constexpr std::string_view name = "WslResourcesParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslUnregisterParams> {
  static constexpr std::string_view name = "WslUnregisterParams";
  static constexpr std::string_view doc = "";
  // Like the six bodies above, this one declares no fields.
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslUnregisterResponse> {
  static constexpr std::string_view name = "WslUnregisterResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslUnregisterResponse;
    // The distro_removed and state_cleared members travel as distroRemoved and stateCleared, and
    // both are required.
    return std::make_tuple(required("distroRemoved", &T::distro_removed),
                           required("stateCleared", &T::state_cleared));
  }
};

}  // namespace kestrelyn::ipc
