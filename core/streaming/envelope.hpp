#pragma once
// One frame as the line a stream response sends: a compact envelope and a line feed.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "core/streaming/frame.hpp"
#include "core/streaming/frame_error.hpp"
#include "ipc-types/protocol/stream_frame.hpp"

namespace kestrelyn::streaming {

// Appends the line to `line`, which may already hold the lines before it.
template <class T>
void append_envelope_line(std::string& line, std::uint64_t seq, StreamFrame<T> frame) {
  using Frame = StreamFrame<T>;
  std::visit(
      [&](auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<A, typename Frame::Data>) {
          ipc::write_data_frame(line, seq, alternative.record);
        } else if constexpr (std::is_same_v<A, typename Frame::Heartbeat>) {
          ipc::write_heartbeat_frame(line, seq);
        } else if constexpr (std::is_same_v<A, typename Frame::Dropped>) {
          ipc::write_dropped_frame(line, seq, alternative.count);
        } else if constexpr (std::is_same_v<A, typename Frame::End>) {
          ipc::write_end_frame(line, seq);
        } else {
          const auto payload = stream_frame_error(alternative.error);
          ipc::write_error_frame(line, seq, payload.code, payload.message, std::nullopt);
        }
      },
      frame.value);
}

template <class T>
std::string encode_envelope_line(std::uint64_t seq, StreamFrame<T> frame) {
  std::string line;
  line.reserve(128);
  append_envelope_line(line, seq, std::move(frame));
  return line;
}

}  // namespace kestrelyn::streaming
