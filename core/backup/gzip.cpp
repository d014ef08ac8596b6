/*
 * Wraps zlib to write gzip data to a ByteSink and to read gzip data from a file descriptor. Writer
 * compresses at level 6 through a 64 KiB output buffer and sends each produced block to the sink.
 * finish writes the trailer and closes the writer, and later writes fail. Reader refills a 32 KiB
 * input buffer from the descriptor, inflates into the caller's buffer and returns 0 once the first
 * member ends. Each destructor ends zlib only if initialisation succeeded.
 */
#include "core/backup/gzip.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>
#include <zlib.h>

namespace kestrelyn::backup::gzip {

using error::CoreError;

namespace {

constexpr std::size_t kOutBuffer = 64 * 1024;
constexpr std::size_t kInBuffer = 32 * 1024;

}  // namespace

// An Io error carrying only a message, with no error code.
CoreError io_text(std::string text) {
  return CoreError{error::CoreErrorKind::Io, std::move(text), std::nullopt, {}};
}

CoreError errno_error(int code) { return CoreError::io(std::error_code(code, std::generic_category())); }

// Loops until every byte is written and retries on EINTR. A zero-byte write is reported as EIO so
// the loop cannot spin forever.
std::expected<void, CoreError> FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(errno));
    if (n == 0) return std::unexpected(errno_error(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

struct Writer::State {
  explicit State(ByteSink& target) : sink(target) {}
  ByteSink& sink;
  z_stream stream{};
  gz_header header{};
  std::vector<unsigned char> out = std::vector<unsigned char>(kOutBuffer);
  bool initialised = false;
  bool finished = false;
};

Writer::Writer(ByteSink& sink) : state_(std::make_unique<State>(sink)) {
  // 15 window bits plus 16 asks for the gzip wrapper; the header is ours.
  if (deflateInit2(&state_->stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
    // Zero time and OS 255, the gzip value for unknown, so the same input always gives the same
    // bytes.
    state_->header.time = 0;
    state_->header.os = 255;
    // deflateSetHeader keeps a pointer to header, which is why header lives in State beside the
    // stream.
    state_->initialised = deflateSetHeader(&state_->stream, &state_->header) == Z_OK;
  }
}

Writer::~Writer() {
  if (state_->initialised) deflateEnd(&state_->stream);
}

namespace {

// Calls deflate repeatedly and drains the output buffer to the sink after each call. With Z_FINISH
// it loops until Z_STREAM_END. Otherwise it stops once all input is consumed and deflate left
// output space free, because that means no output is pending.
std::expected<void, CoreError> pump(z_stream& stream, std::vector<unsigned char>& out,
                                    ByteSink& sink, int flush) {
  for (;;) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, flush);
    if (status == Z_STREAM_ERROR) return std::unexpected(io_text("gzip compression failed"));
    const std::size_t produced = out.size() - stream.avail_out;
    if (produced > 0) {
      auto written = sink.write(
          std::string_view(reinterpret_cast<const char*>(out.data()), produced));
      // A sink failure stops compression and is passed back unchanged.
      if (!written) return written;
    }
    if (flush == Z_FINISH) {
      if (status == Z_STREAM_END) return {};
      continue;
    }
    if (stream.avail_in == 0 && stream.avail_out != 0) return {};
  }
}

}  // namespace

std::expected<void, CoreError> Writer::write(std::string_view bytes) {
  if (!state_->initialised || state_->finished) return std::unexpected(io_text("gzip writer is closed"));
  while (!bytes.empty()) {
    // zlib counts input in 32 bits.
    const std::size_t piece = std::min<std::size_t>(bytes.size(), 1u << 30);
    state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    state_->stream.avail_in = static_cast<uInt>(piece);
    auto pumped = pump(state_->stream, state_->out, state_->sink, Z_NO_FLUSH);
    if (!pumped) return pumped;
    bytes.remove_prefix(piece);
  }
  return {};
}

std::expected<void, CoreError> Writer::finish() {
  if (!state_->initialised || state_->finished) return std::unexpected(io_text("gzip writer is closed"));
  // Set before pumping, so even a failed finish leaves the writer closed.
  state_->finished = true;
  state_->stream.next_in = nullptr;
  state_->stream.avail_in = 0;
  return pump(state_->stream, state_->out, state_->sink, Z_FINISH);
}

struct Reader::State {
  int fd{-1};
  z_stream stream{};
  std::vector<unsigned char> in = std::vector<unsigned char>(kInBuffer);
  bool initialised = false;
  bool ended = false;
  bool input_done = false;
};

Reader::Reader(int fd) : state_(std::make_unique<State>()) {
  state_->fd = fd;
  // 16 plus the window bits accepts the gzip wrapper only.
  state_->initialised = inflateInit2(&state_->stream, 15 + 16) == Z_OK;
}

Reader::~Reader() {
  if (state_->initialised) inflateEnd(&state_->stream);
}

// Blocks until at least one byte is produced or the stream ends and returns the count, which may
// be short. A zero size or an ended stream returns 0.
std::expected<std::size_t, CoreError> Reader::read(char* buffer, std::size_t size) {
  auto& s = *state_;
  if (!s.initialised) return std::unexpected(io_text("gzip decoder could not start"));
  if (s.ended || size == 0) return 0;
  s.stream.next_out = reinterpret_cast<Bytef*>(buffer);
  s.stream.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
  const auto wanted = s.stream.avail_out;
  // Stops as soon as any output appears, not when the buffer is full.
  while (s.stream.avail_out == wanted) {
    if (s.stream.avail_in == 0) {
      // The descriptor hit end of file while inflate still needed input.
      if (s.input_done) return std::unexpected(io_text("gzip stream ends early"));
      ssize_t n;
      do {
        n = ::read(s.fd, s.in.data(), s.in.size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) return std::unexpected(errno_error(errno));
      // The next pass finds no input with input_done set and reports the stream as truncated.
      if (n == 0) s.input_done = true;
      s.stream.next_in = s.in.data();
      s.stream.avail_in = static_cast<uInt>(n);
      if (n == 0) continue;
    }
    const int status = inflate(&s.stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // Later members, if any, are not read.
      s.ended = true;
      break;
    }
    // Z_BUF_ERROR only means no progress this round, so the loop reads more input and tries again.
    if (status != Z_OK && status != Z_BUF_ERROR) {
      return std::unexpected(io_text(std::string("invalid gzip data: ") +
                                     (s.stream.msg ? s.stream.msg : "corrupt stream")));
    }
  }
  return wanted - s.stream.avail_out;
}

}  // namespace kestrelyn::backup::gzip
