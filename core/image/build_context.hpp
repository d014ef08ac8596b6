#pragma once
// The build context: the directory a build sends to the engine, packed as a tar archive in
// memory and filtered by its .dockerignore.
//
// Each regular file becomes one entry with its permission bits and modification time (owner
// root); names of any length are kept (pax headers). Symbolic links are stored as links and
// never followed, so nothing outside the context is ever read. Directories get no entry of
// their own. Named pipes, sockets and devices are skipped: reading one could wait forever.

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/image/dockerignore.hpp"
#include "ipc-types/image/build_image_params.hpp"

namespace kestrelyn::image::progress {

// `contextPath` when given; else the directory holding the Dockerfile, "." (the daemon's
// working directory) for a bare file name.
std::string build_context_path(const ipc::BuildImageParams& params);

// Packs the context on the blocking pool. A path that does not exist is Other "Context path does
// not exist: {path}"; a path naming a file stands for its directory. The context's
// .dockerignore is applied; failures to read an entry are Io errors naming it.
boost::asio::awaitable<std::expected<std::string, error::CoreError>> create_tar_context(
    std::string context_path, std::shared_ptr<std::atomic<bool>> cancelled);

// The context a build sends: nothing for a remote build (the engine fetches its own); otherwise
// without a context path the Dockerfile path must name a regular file (Other "Dockerfile not found: {path}", or "{path}
// is a directory; give the Dockerfile's path") before anything is packed, since the context is
// the file's folder and a missing file would make it its parent, "/" for "/nonexistent".
boost::asio::awaitable<std::expected<std::string, error::CoreError>> pack_build_context(
    ipc::BuildImageParams params, std::shared_ptr<std::atomic<bool>> cancelled);

// Blocking: nothing when `path` is an existing regular file, else the Other error above.
std::expected<void, error::CoreError> check_dockerfile_path(const std::string& path);

// The blocking part: the archive of everything under `directory` that `matcher` keeps. Stops
// with an error when `cancelled` is set.
std::expected<std::string, error::CoreError> pack_context_directory(
    const std::filesystem::path& directory, const IgnoreMatcher& matcher,
    const std::atomic<bool>& cancelled);

}  // namespace kestrelyn::image::progress
