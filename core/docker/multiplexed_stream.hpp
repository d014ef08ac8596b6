#pragma once
// The engine's log and attach byte streams. Without a terminal the engine multiplexes standard
// output and error into frames (one byte of stream type, three zero bytes, a big-endian 32-bit
// length, the payload); with a terminal it sends the console's bytes raw. The decoder tells the
// two apart from the stream's first bytes, since old engines label both the same way.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/docker/error.hpp"

namespace kestrelyn::docker {

enum class StreamKind { Stdin, Stdout, Stderr, Console };

struct LogChunk {
  StreamKind kind{StreamKind::Stdout};
  std::string data;
};

class LogDecoder {
 public:
  explicit LogDecoder(std::size_t max_frame = 16 * 1024 * 1024) : max_frame_(max_frame) {}

  void feed(std::string_view bytes) {
    // What was handed out is dropped only now, in one move, rather than once per chunk.
    if (taken_ > 0) {
      pending_.erase(0, taken_);
      taken_ = 0;
    }
    pending_.append(bytes);
  }

  // The next whole chunk, nothing while more bytes are needed, or an error for a frame header
  // that is not one or a frame beyond the bound.
  std::expected<std::optional<LogChunk>, DockerError> next();

  // Called at the end of the stream: the raw bytes still held, or an error when a frame was
  // cut short.
  std::expected<std::optional<LogChunk>, DockerError> finish();

 private:
  enum class Mode { Undecided, Multiplexed, Raw };
  std::size_t max_frame_;
  Mode mode_{Mode::Undecided};
  std::string pending_;
  std::size_t taken_{0};  // bytes at the front of pending_ already handed out
};

}  // namespace kestrelyn::docker
