#pragma once
// Reading and replacing the engine's daemon configuration file inside the managed distribution.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/wsl/wsl_status.hpp"

namespace kestrelyn::ipc {

struct WslDaemonConfigResponse {
  Json config;  // an empty object when the file is missing, blank or not JSON
  std::optional<std::string> raw;  // none when the file does not exist
  bool corrupt{};  // non-blank text that is not JSON

  friend bool operator==(const WslDaemonConfigResponse&, const WslDaemonConfigResponse&) = default;
};

// The text is not checked here; the backend parses it before it touches anything.
struct WslApplyDaemonConfigParams {
  std::string config;

  friend bool operator==(const WslApplyDaemonConfigParams&, const WslApplyDaemonConfigParams&) = default;
};

enum class WslApplyDaemonConfigOutcome {
  Applied,
  RolledBack,
  RollbackFailedOriginalLost,
  RollbackFailedOriginalIntact,
};

struct WslApplyDaemonConfigResponse {
  WslApplyDaemonConfigOutcome outcome{};
  WslEngineStatus status;
  std::optional<std::string> dockerd_log_tail;  // when the backend took one during the operation

  friend bool operator==(const WslApplyDaemonConfigResponse&, const WslApplyDaemonConfigResponse&) = default;
};

template <>
struct RecordDecl<WslDaemonConfigResponse> {
  static constexpr std::string_view name = "WslDaemonConfigResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslDaemonConfigResponse;
    return std::make_tuple(required("config", &T::config),
                           optional_null("raw", &T::raw),
                           required("corrupt", &T::corrupt));
  }
};

template <>
struct RecordDecl<WslApplyDaemonConfigParams> {
  static constexpr std::string_view name = "WslApplyDaemonConfigParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("config", &WslApplyDaemonConfigParams::config));
  }
};

template <>
struct EnumDecl<WslApplyDaemonConfigOutcome> {
  static constexpr std::string_view name = "WslApplyDaemonConfigOutcome";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{WslApplyDaemonConfigOutcome::Applied, std::string_view{"applied"}},
      std::pair{WslApplyDaemonConfigOutcome::RolledBack, std::string_view{"rolledBack"}},
      std::pair{WslApplyDaemonConfigOutcome::RollbackFailedOriginalLost,
                std::string_view{"rollbackFailedOriginalLost"}},
      std::pair{WslApplyDaemonConfigOutcome::RollbackFailedOriginalIntact,
                std::string_view{"rollbackFailedOriginalIntact"}},
  };
};

template <>
struct RecordDecl<WslApplyDaemonConfigResponse> {
  static constexpr std::string_view name = "WslApplyDaemonConfigResponse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslApplyDaemonConfigResponse;
    return std::make_tuple(required("outcome", &T::outcome),
                           required("status", &T::status),
                           optional_null("dockerdLogTail", &T::dockerd_log_tail));
  }
};

}  // namespace kestrelyn::ipc
