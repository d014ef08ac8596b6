/*
 * Turns dispatcher requests for trivy into answers or opened streams. Status and removal await the
 * installer and turn its result into a JSON tree, null or a coded error. Install, update and scan
 * start their work on the calling coroutine's executor and wrap the consumer in a FrameStream. A
 * scan is checked and reserved before anything is started.
 */
#include "core/trivy/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/backend_host/answer.hpp"
#include "core/async/blocking.hpp"
#include "core/trivy/error.hpp"

namespace kestrelyn::trivy {

namespace asio = boost::asio;
using managed_binary::to_dispatch_error;

asio::awaitable<backend_host::DispatchResult> status_answer(TrivyBinaryConfig config) {
  auto status = co_await status_trivy(std::move(config));
  co_return ipc::to_tree(status);
}

asio::awaitable<backend_host::DispatchResult> remove_answer(TrivyBinaryConfig config) {
  auto removed = co_await remove_trivy(std::move(config));
  if (!removed) co_return std::unexpected(to_dispatch_error(removed.error()));
  // Removal has no payload, so success answers with JSON null.
  co_return ipc::Json(nullptr);
}

asio::awaitable<OpenedStream> open_install_stream(TrivyBinaryConfig config, ipc::TrivyInstallParams params,
                                                  async::CancellationToken token) {
  // The stream runs on the executor this request is handled on.
  auto executor = co_await asio::this_coro::executor;
  auto consumer = install_trivy(executor, std::move(config), std::move(params.version), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<OpenedStream> open_update_stream(TrivyBinaryConfig config, async::CancellationToken token) {
  auto executor = co_await asio::this_coro::executor;
  auto consumer = update_trivy(executor, std::move(config), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<OpenedStream> open_scan_stream(std::shared_ptr<scan::ScanRegistry> registry, TrivyBinaryConfig config,
                                               ipc::TrivyScanParams params, async::CancellationToken token) {
  // build_scan_args passes the image and repository to trivy verbatim, so a leading dash would be
  // read as an option.
  if (params.image.starts_with('-')) {
    co_return std::unexpected(backend_host::DispatchError::bad_request("image must not start with \"-\""));
  }
  if (params.db_repository && params.db_repository->starts_with('-')) {
    co_return std::unexpected(backend_host::DispatchError::bad_request("dbRepository must not start with \"-\""));
  }
  auto binary = trivy_binary_path(config.base_dir);
  // The file system call goes through run_blocking. An error from exists counts as not installed.
  auto exists = [binary] {
    std::error_code ec;
    return std::filesystem::exists(binary, ec);
  };
  const bool installed = co_await async::run_blocking(std::move(exists));
  if (!installed) co_return std::unexpected(to_dispatch_error(managed_binary::BinaryError::not_installed("trivy")));
  // The slot is taken only after every refusal above, so a refused request never holds it. The
  // reservation frees it again if nothing below consumes it.
  auto reservation = registry->try_acquire_with_token(token);
  if (!reservation) co_return std::unexpected(to_dispatch_error(TrivyScanError{TrivyScanErrorKind::AlreadyRunning}));
  auto executor = co_await asio::this_coro::executor;
  scan::ScanRequest request{std::move(config.base_dir), std::move(params.image), std::move(params.db_repository)};
  auto consumer =
      scan::scan_image_stream_with_reservation(executor, std::move(*reservation), std::move(request), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::trivy
