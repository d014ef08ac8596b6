/*
 * Models one setup progress frame as a variant of five steps: detecting, importing the
 * distribution, installing packages, starting the daemon and completed. The union is registered
 * with style InnerTag and tag key type. Three steps carry no data. Installing packages carries a
 * phase and one output line, and completed carries the resulting WslEngineStatus.
 */
#pragma once
// Payload of the setup stream's data frames.

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/wsl/wsl_status.hpp"

namespace kestrelyn::ipc {

// These are the phases an installation line can belong to. Their wire strings in EnumDecl below
// are camelCase.
enum class WslSetupPhase { InstallingDocker, InstallingSocat, InstallingCompose, ConfiguringDaemon };

// Each data-free step declares an empty tuple of fields and compares equal to any instance of its
// own type.
struct WslSetupDetecting {
  friend bool operator==(const WslSetupDetecting&, const WslSetupDetecting&) = default;
};
struct WslSetupImportingDistro {
  friend bool operator==(const WslSetupImportingDistro&, const WslSetupImportingDistro&) = default;
};
// One output line of the package installation, with the step it belongs to.
struct WslSetupInstallingPackages {
  // When not set, the phase is value-initialized to InstallingDocker, the first enumerator.
  WslSetupPhase phase{};
  std::string line;

  friend bool operator==(const WslSetupInstallingPackages&, const WslSetupInstallingPackages&) = default;
};
struct WslSetupStartingDaemon {
  friend bool operator==(const WslSetupStartingDaemon&, const WslSetupStartingDaemon&) = default;
};
// The completed step embeds a whole WslEngineStatus under the required key status, so its wire
// form nests that record's eleven fields.
struct WslSetupCompleted {
  WslEngineStatus status;

  friend bool operator==(const WslSetupCompleted&, const WslSetupCompleted&) = default;
};

// A default-constructed progress value holds WslSetupDetecting, the first alternative.
struct WslSetupProgress {
  std::variant<WslSetupDetecting, WslSetupImportingDistro, WslSetupInstallingPackages,
               WslSetupStartingDaemon, WslSetupCompleted>
      value;

  friend bool operator==(const WslSetupProgress&, const WslSetupProgress&) = default;
};

template <>
struct EnumDecl<WslSetupPhase> {
  static constexpr std::string_view name = "WslSetupPhase";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{WslSetupPhase::InstallingDocker, std::string_view{"installingDocker"}},
      std::pair{WslSetupPhase::InstallingSocat, std::string_view{"installingSocat"}},
      std::pair{WslSetupPhase::InstallingCompose, std::string_view{"installingCompose"}},
      std::pair{WslSetupPhase::ConfiguringDaemon, std::string_view{"configuringDaemon"}},
  };
};

template <>
struct RecordDecl<WslSetupDetecting> {
  static constexpr std::string_view name = "WslSetupDetecting";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslSetupImportingDistro> {
  static constexpr std::string_view name = "WslSetupImportingDistro";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslSetupInstallingPackages> {
  static constexpr std::string_view name = "WslSetupInstallingPackages";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslSetupInstallingPackages;
    // Both fields are required, and phase travels as one of the four strings from EnumDecl.
    return std::make_tuple(required("phase", &T::phase), required("line", &T::line));
  }
};

template <>
struct RecordDecl<WslSetupStartingDaemon> {
  static constexpr std::string_view name = "WslSetupStartingDaemon";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::tuple<>{}; }
};

template <>
struct RecordDecl<WslSetupCompleted> {
  static constexpr std::string_view name = "WslSetupCompleted";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(required("status", &WslSetupCompleted::status)); }
};

template <>
struct UnionDecl<WslSetupProgress> {
  static constexpr std::string_view name = "WslSetupProgress";
  static constexpr std::string_view doc = "";
  static constexpr UnionStyle style = UnionStyle::InnerTag;
  static constexpr std::string_view tag = "type";
  static constexpr std::string_view content = "";
  // The entries follow the order of the variant's alternatives, from detecting for
  // WslSetupDetecting through completed for WslSetupCompleted. Unlike the scan frame, the tag key
  // here is type.
  static constexpr std::array variants = {
      VariantName{"detecting", "Detecting"},
      VariantName{"importingDistro", "ImportingDistro"},
      VariantName{"installingPackages", "InstallingPackages"},
      VariantName{"startingDaemon", "StartingDaemon"},
      VariantName{"completed", "Completed"},
  };
};

}  // namespace kestrelyn::ipc
