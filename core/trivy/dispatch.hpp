#pragma once
// The trivy procedures as the dispatcher and the stream routes call them.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/streaming/frame_stream.hpp"
#include "core/trivy/binary.hpp"
#include "core/trivy/scan.hpp"
#include "ipc-types/trivy/trivy_params.hpp"

namespace kestrelyn::trivy {

using OpenedStream = std::expected<streaming::FrameStream, backend_host::DispatchError>;

// trivy_status: the TrivyStatus record. trivy_remove: null, or the installer's coded error.
boost::asio::awaitable<backend_host::DispatchResult> status_answer(TrivyBinaryConfig config);
boost::asio::awaitable<backend_host::DispatchResult> remove_answer(TrivyBinaryConfig config);

boost::asio::awaitable<OpenedStream> open_install_stream(TrivyBinaryConfig config, ipc::TrivyInstallParams params,
                                                         async::CancellationToken token);
boost::asio::awaitable<OpenedStream> open_update_stream(TrivyBinaryConfig config, async::CancellationToken token);

// Refused before anything runs: an image or database repository that would read as an option
// (400), trivy not installed (412), another scan running (409).
boost::asio::awaitable<OpenedStream> open_scan_stream(std::shared_ptr<scan::ScanRegistry> registry,
                                                      TrivyBinaryConfig config, ipc::TrivyScanParams params,
                                                      async::CancellationToken token);

}  // namespace kestrelyn::trivy
