/*
 * Splits an engine's log or attach byte stream into chunks, deciding once, from the stream's first
 * four bytes, whether it carries multiplexed frames or raw console output. `feed` appends arrived
 * bytes. `next` hands out one chunk per call, and `taken_` counts the handed-out bytes at the
 * front of `pending_` until `feed` or `finish` erases them. `finish` is called at the end of the
 * stream to flush or reject what is left. Once the mode is decided it is never set back to
 * undecided.
 */
#include "core/docker/multiplexed_stream.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrelyn::docker {

namespace {

constexpr std::size_t kHeaderSize = 8;

bool looks_like_header(std::string_view bytes) {
  // Callers pass at least four bytes; the view is indexed without a size check.
  auto type = static_cast<unsigned char>(bytes[0]);
  return type <= 3 && bytes[1] == '\0' && bytes[2] == '\0' && bytes[3] == '\0';
}

StreamKind kind_of(unsigned char type) {
  switch (type) {
    case 0: return StreamKind::Stdin;
    case 1: return StreamKind::Stdout;
    // The default branch is reached only for types 2 and 3, because `looks_like_header` has
    // already refused anything above 3.
    default: return StreamKind::Stderr;  // 2, and 3: the engine's own error stream
  }
}

}  // namespace

std::expected<std::optional<LogChunk>, DockerError> LogDecoder::next() {
  std::string_view pending = std::string_view(pending_).substr(taken_);
  if (mode_ == Mode::Undecided) {
    if (pending.empty()) return std::nullopt;
    // Four bytes decide: a console stream practically never starts with a type byte followed
    // by three zero bytes.
    auto known = std::min<std::size_t>(pending.size(), 4);
    std::string_view head = pending.substr(0, known);
    bool could_be_header = static_cast<unsigned char>(head[0]) <= 3;
    for (std::size_t i = 1; i < known; ++i) could_be_header = could_be_header && head[i] == '\0';
    if (!could_be_header) {
      mode_ = Mode::Raw;
    } else if (known < 4) {
      return std::nullopt;
    } else {
      mode_ = Mode::Multiplexed;
    }
  }

  if (mode_ == Mode::Raw) {
    if (pending.empty()) return std::nullopt;
    // Erasing the handed-out prefix first means the moved string holds only unsent bytes; clearing
    // after the move leaves `pending_` in a known empty state for the next `feed`.
    pending_.erase(0, taken_);
    taken_ = 0;
    LogChunk chunk{StreamKind::Console, std::move(pending_)};
    pending_.clear();
    return chunk;
  }

  if (pending.size() < kHeaderSize) return std::nullopt;
  std::string_view header = pending.substr(0, kHeaderSize);
  if (!looks_like_header(header)) {
    return std::unexpected(DockerError{DockerErrorKind::Decode, "malformed multiplexed stream header"});
  }
  // The big-endian length comes from bytes 4 to 7. Example: 00 00 01 02 gives 258.
  std::uint32_t length = 0;
  for (std::size_t i = 4; i < kHeaderSize; ++i) {
    length = (length << 8) | static_cast<unsigned char>(header[i]);
  }
  // The bound is checked before waiting for the payload, so an oversized frame fails at once
  // instead of being buffered up to its length.
  if (length > max_frame_) {
    return std::unexpected(DockerError{DockerErrorKind::TooLarge, "stream frame", max_frame_});
  }
  // Nothing is consumed until the whole frame is present, so the next call parses the same header
  // again.
  if (pending.size() < kHeaderSize + length) return std::nullopt;
  LogChunk chunk{kind_of(static_cast<unsigned char>(header[0])), std::string(pending.substr(kHeaderSize, length))};
  // Only the offset advances here. The bytes are dropped later, in one erase, by `feed` or
  // `finish`.
  taken_ += kHeaderSize + length;
  return chunk;
}

std::expected<std::optional<LogChunk>, DockerError> LogDecoder::finish() {
  pending_.erase(0, taken_);
  taken_ = 0;
  if (pending_.empty()) return std::nullopt;
  // In multiplexed mode, any bytes left at the end are a cut-short header or payload.
  if (mode_ == Mode::Multiplexed) {
    return std::unexpected(DockerError{DockerErrorKind::Decode, "multiplexed stream ended inside a frame"});
  }
  // A stream shorter than a header that ended: it was raw console output.
  LogChunk chunk{StreamKind::Console, std::move(pending_)};
  pending_.clear();
  mode_ = Mode::Raw;
  return chunk;
}

}  // namespace kestrelyn::docker
