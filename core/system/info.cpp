/*
 * Fetches the engine's system information with GET /info and narrows the answer to a fixed list of
 * top-level member names through engine::engine_object. A member that a newer engine adds does not
 * reach callers until it is named here.
 */
#include "core/system/info.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/engine/engine_object.hpp"

namespace kestrelyn::system {

namespace asio = boost::asio;

// Any member not in this list is dropped. To pass a new one through, add it here with the engine's
// exact spelling, case included.
ipc::Json info_record(ipc::Json engine_info) {
  return engine::engine_object(
      std::move(engine_info),
      {"ID", "Containers", "ContainersRunning", "ContainersPaused", "ContainersStopped", "Images", "Driver",
       "DriverStatus", "DockerRootDir", "Plugins", "MemoryLimit", "SwapLimit", "KernelMemoryTCP", "CpuCfsPeriod",
       "CpuCfsQuota", "CPUShares", "CPUSet", "PidsLimit", "OomKillDisable", "IPv4Forwarding", "BridgeNfIptables",
       "BridgeNfIp6tables", "Debug", "NFd", "NGoroutines", "SystemTime", "LoggingDriver", "CgroupDriver",
       "CgroupVersion", "NEventsListener", "KernelVersion", "OperatingSystem", "OSVersion", "OSType", "Architecture",
       "NCPU", "MemTotal", "IndexServerAddress", "RegistryConfig", "GenericResources", "HttpProxy", "HttpsProxy",
       "NoProxy", "Name", "Labels", "ExperimentalBuild", "ServerVersion", "Runtimes", "DefaultRuntime", "Swarm",
       "LiveRestoreEnabled", "Isolation", "InitBinary", "ContainerdCommit", "RuncCommit", "InitCommit",
       "SecurityOptions", "ProductLicense", "DefaultAddressPools", "Warnings", "CDISpecDirs", "Containerd"});
}

asio::awaitable<std::expected<ipc::Json, error::CoreError>> docker_info(std::shared_ptr<docker::DockerClient> engine,
                                                                       async::CancellationToken token) {
  auto request = docker::Request::get({"info"});
  // The token goes to the client, so cancelling it ends the request. A failure comes back as a
  // DockerError and is mapped to a CoreError, and only a successful answer is narrowed.
  auto answer = co_await engine->call_json(std::move(request), std::move(token));
  if (!answer) co_return std::unexpected(docker::to_core_error(answer.error()));
  co_return info_record(std::move(*answer));
}

}  // namespace kestrelyn::system
