/*
 * Moves images between the engine and archive files. An export opens a PartialFile beside the
 * target on the blocking pool, streams the engine's archive answer into it in megabyte batches,
 * and commits it over the target only after the answer ends; each failure after the file exists
 * discards it. An import opens the source file on the blocking pool and uploads it through
 * FileBody while reading the engine's JSON line answer. A read failure of the file is recorded in
 * a ReadFailure shared between the body and import_image, and is reported only after the engine's
 * answer has been read to its end without an error.
 */
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs/atomic_file.hpp"
#include "core/async/blocking.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/image/engine_requests.hpp"
#include "core/image/image.hpp"

namespace kestrelyn::image {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// errno values are wrapped in the generic category, so their message is the usual system text.
CoreError system_error(int code) {
  return CoreError::io(std::error_code(code, std::generic_category()));
}

// Pieces of an export are gathered up to this size before each write, so the blocking pool is
// visited per megabyte rather than per network read.
constexpr std::size_t kWriteBatch = 1024 * 1024;
// Each upload piece is read up to 64 KiB; a short read yields a smaller piece.
constexpr std::size_t kReadPiece = 64 * 1024;

// The archive being written beside its target. It replaces the target only when complete, and
// is removed otherwise, so an existing file at the target is never emptied by a failed export.
class PartialFile {
 public:
  // Runs on the blocking pool; the file is handed out shared so that each later blocking job
  // (write, commit, discard) can hold its own reference to it.
  static std::expected<std::shared_ptr<PartialFile>, CoreError> create(std::filesystem::path target) {
    // New files get the usual permissions (0666 less the umask), like any file the user makes.
    auto sibling = base::fs::TemporarySibling::create(std::move(target), 0666, base::fs::ModeRule::LessUmask);
    if (!sibling) return std::unexpected(CoreError::io(sibling.error()));
    return std::make_shared<PartialFile>(std::move(*sibling));
  }

  explicit PartialFile(base::fs::TemporarySibling sibling) : sibling_(std::move(sibling)) {}

  // A failed write leaves the partial file in place; the caller discards it.
  std::expected<void, CoreError> write(const std::string& bytes) {
    auto written = sibling_.write(bytes);
    if (!written) return std::unexpected(CoreError::io(written.error()));
    return {};
  }

  // Flushes the archive to disk and renames it over the target.
  std::expected<void, CoreError> commit() {
    auto committed = sibling_.commit();
    if (!committed) return std::unexpected(CoreError::io(committed.error()));
    return {};
  }

  void discard() { sibling_.discard(); }

 private:
  base::fs::TemporarySibling sibling_;
};

// The batch is moved into the job, so the blocking pool owns the bytes while it writes them.
asio::awaitable<std::expected<void, CoreError>> write_batch(std::shared_ptr<PartialFile> file,
                                                            std::string batch) {
  auto work = [file, batch = std::move(batch)] { return file->write(batch); };
  auto written = co_await async::run_blocking(std::move(work));
  co_return written;
}

// Used on each failure path of an export once the partial file exists.
asio::awaitable<void> discard_partial(std::shared_ptr<PartialFile> file) {
  auto work = [file] { file->discard(); };
  co_await async::run_blocking(std::move(work));
}

// The first failure to read the source of an import; the answer of the engine comes first.
struct ReadFailure {
  // Guards text between the body, which sets it when a read fails, and import_image, which reads
  // it after the answer.
  std::mutex mutex;
  // Stays empty when the whole file was read; the body sets it at most once, since it ends right
  // after.
  std::optional<std::string> text;
};

class FileBody final : public docker::RequestBodySource {
 public:
  // The body owns fd and closes it when destroyed; copying is deleted so it is closed once.
  FileBody(int fd, std::shared_ptr<ReadFailure> failure) : fd_(fd), failure_(std::move(failure)) {}
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody() override { ::close(fd_); }

  // Once ended, further calls return nothing without reading again.
  asio::awaitable<std::optional<std::string>> next() override {
    if (ended_) co_return std::nullopt;
    // The descriptor is captured by value, so the blocking job does not touch this object.
    auto work = [fd = fd_]() -> std::expected<std::string, int> {
      std::string piece(kReadPiece, '\0');
      for (;;) {
        auto n = ::read(fd, piece.data(), piece.size());
        // An interrupted read is simply retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        // The piece is cut down to the bytes actually read; zero bytes mean the end of the file.
        piece.resize(static_cast<std::size_t>(n));
        return piece;
      }
    };
    auto piece = co_await async::run_blocking(std::move(work));
    if (!piece) {
      // The body ends here; the engine judges the shortened archive first.
      ended_ = true;
      std::lock_guard lock(failure_->mutex);
      failure_->text = std::error_code(piece.error(), std::generic_category()).message();
      co_return std::nullopt;
    }
    if (piece->empty()) {
      ended_ = true;
      co_return std::nullopt;
    }
    co_return std::move(*piece);
  }

 private:
  int fd_;
  std::shared_ptr<ReadFailure> failure_;
  bool ended_{false};
};

// Only an object with a non-null "error" member counts: {"error": null} or a bare string line does
// not.
bool carries_error(const nlohmann::json& item) {
  if (!item.is_object()) return false;
  auto found = item.find("error");
  return found != item.end() && !found->is_null();
}

}  // namespace

asio::awaitable<std::expected<ExportImageResponse, CoreError>> export_image(
    Engine engine, ipc::ExportImageParams params, async::CancellationToken token) {
  // The file is created before the engine is asked, so an unwritable target fails without any
  // engine traffic.
  auto create = [target = std::filesystem::path(params.save_path)] {
    return PartialFile::create(target);
  };
  auto created = co_await async::run_blocking(std::move(create));
  if (!created) co_return std::unexpected(std::move(created).error());
  auto file = std::move(*created);

  auto request = export_request(params);
  auto opened = co_await engine->stream(std::move(request), std::move(token));
  if (!opened) {
    co_await discard_partial(file);
    co_return std::unexpected(docker::to_core_error(opened.error()));
  }
  std::string batch;
  for (;;) {
    auto bytes = co_await opened->next_bytes();
    if (!bytes) {
      co_await discard_partial(file);
      co_return std::unexpected(docker::to_core_error(bytes.error()));
    }
    // The answer ends when next_bytes yields nothing rather than an error.
    const bool finished = !*bytes;
    if (!finished) batch += **bytes;
    // With 64 KiB reads, the batch is written after sixteen of them (1048576 bytes); a shorter
    // remainder is written once the answer ends, and an empty one is skipped.
    if (batch.size() >= kWriteBatch || (finished && !batch.empty())) {
      // std::exchange hands over the gathered bytes and leaves batch empty for the next round.
      auto written = co_await write_batch(file, std::exchange(batch, {}));
      if (!written) {
        co_await discard_partial(file);
        co_return std::unexpected(std::move(written).error());
      }
    }
    if (finished) break;
  }
  // Only after every batch is written does the partial file replace the target.
  auto commit = [file] { return file->commit(); };
  auto committed = co_await async::run_blocking(std::move(commit));
  if (!committed) co_return std::unexpected(std::move(committed).error());
  co_return ExportImageResponse{true, "Image exported successfully to " + params.save_path,
                                params.save_path};
}

asio::awaitable<UnitResult> import_image(Engine engine, ipc::ImportImageParams params,
                                         async::CancellationToken token) {
  auto open_source = [source = params.source]() -> std::expected<int, CoreError> {
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error(errno));
    return fd;
  };
  auto opened_file = co_await async::run_blocking(std::move(open_source));
  if (!opened_file) co_return std::unexpected(std::move(opened_file).error());

  auto failure = std::make_shared<ReadFailure>();
  // The body lives on this frame and is passed by reference, so it outlives the upload and closes
  // the file when the function returns.
  FileBody body(*opened_file, failure);
  auto request = import_request(params);
  auto answer = co_await engine->stream_upload(std::move(request), body, std::move(token));
  if (!answer) co_return std::unexpected(docker::to_core_error(answer.error()));
  for (;;) {
    auto line = co_await answer->next_line();
    if (!line) co_return std::unexpected(docker::to_core_error(line.error()));
    if (!*line) break;
    // Blank lines of the answer are skipped.
    if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
    auto item = nlohmann::json::parse(**line, nullptr, false);
    if (item.is_discarded()) {
      co_return std::unexpected(docker::to_core_error(
          docker::DockerError{docker::DockerErrorKind::Decode, "an undecodable load progress line"}));
    }
    // An error line ends the import with a Docker error even if more lines follow.
    if (carries_error(item)) co_return std::unexpected(CoreError::docker("Docker stream error"));
  }
  // The engine's verdict comes first: if the file failed mid-read and the engine rejected the
  // shortened archive, its error is returned above; if the engine accepted it, the read error is
  // returned here as an Io error.
  std::lock_guard lock(failure->mutex);
  if (failure->text) co_return std::unexpected(CoreError{error::CoreErrorKind::Io, *failure->text});
  co_return UnitResult{};
}

}  // namespace kestrelyn::image
