#pragma once
// Parameters of the `build_image` stream. Apart from the two paths in front and "version" at the
// end, the keys are the engine's own image-build query names, so they are spelled as the engine
// spells them ("t", "q", "nocache", ...), not in camelCase.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct BuildImageParams {
  std::string dockerfile_path;              // on the daemon's machine; never sent to the engine
  std::optional<std::string> context_path;  // absent: the directory holding the Dockerfile
  std::string dockerfile;
  std::string t;
  std::optional<std::string> extrahosts;
  std::string remote;
  bool q{};
  bool nocache{};
  std::vector<std::string> cachefrom;
  bool pull{};
  bool rm{};
  bool forcerm{};
  std::optional<std::uint64_t> memory;
  std::optional<std::int64_t> memswap;  // the one signed size: -1 means unlimited swap
  std::optional<std::uint64_t> cpushares;
  std::string cpusetcpus;
  std::optional<std::uint64_t> cpuperiod;
  std::optional<std::uint64_t> cpuquota;
  std::map<std::string, std::string> buildargs;
  std::optional<std::uint64_t> shmsize;
  bool squash{};
  std::map<std::string, std::string> labels;
  std::string networkmode;
  std::string platform;
  std::string target;
  // Kept for callers that send it; the engine is always asked for builder version "1".
  std::string version;
  friend bool operator==(const BuildImageParams&, const BuildImageParams&) = default;
};

template <>
struct RecordDecl<BuildImageParams> {
  using P = BuildImageParams;
  static constexpr std::string_view name = "BuildImageParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("dockerfilePath", &P::dockerfile_path),
                           optional_null("contextPath", &P::context_path),
                           required("dockerfile", &P::dockerfile),
                           required("t", &P::t),
                           optional_null("extrahosts", &P::extrahosts),
                           required("remote", &P::remote),
                           required("q", &P::q),
                           required("nocache", &P::nocache),
                           required("cachefrom", &P::cachefrom),
                           required("pull", &P::pull),
                           required("rm", &P::rm),
                           required("forcerm", &P::forcerm),
                           optional_null("memory", &P::memory),
                           optional_null("memswap", &P::memswap),
                           optional_null("cpushares", &P::cpushares),
                           required("cpusetcpus", &P::cpusetcpus),
                           optional_null("cpuperiod", &P::cpuperiod),
                           optional_null("cpuquota", &P::cpuquota),
                           required("buildargs", &P::buildargs),
                           optional_null("shmsize", &P::shmsize),
                           required("squash", &P::squash),
                           required("labels", &P::labels),
                           required("networkmode", &P::networkmode),
                           required("platform", &P::platform),
                           required("target", &P::target),
                           defaulted("version", &P::version));
  }
};

}  // namespace kestrelyn::ipc
