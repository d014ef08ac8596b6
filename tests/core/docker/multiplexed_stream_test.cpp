/*
 * Tests LogDecoder, which turns Docker log bytes into LogChunks. frame() builds each input frame
 * as an 8-byte header (type byte, three zero bytes, big-endian length) followed by the payload.
 * decode() feeds the bytes in fixed-size pieces, drains next() after each piece, then calls
 * finish() for whatever is left. The tests check that every split gives the same chunks, that
 * input not laid out as frames comes back unchanged as Console chunks, that a cut multiplexed
 * stream fails with a Decode error, and that bad headers and oversized frames are refused.
 */
#include "core/docker/multiplexed_stream.hpp"

#include <gtest/gtest.h>

namespace kestrelyn::docker {
namespace {

// For example, frame(1, "out\n") gives 01 00 00 00, then the length 00 00 00 04, then the four
// payload bytes.
std::string frame(unsigned char type, std::string_view payload) {
  std::string out{static_cast<char>(type), '\0', '\0', '\0'};
  auto size = static_cast<std::uint32_t>(payload.size());
  // Shifts 24, 16, 8 and 0 write the length most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out += payload;
  return out;
}

// Feeds `bytes` in pieces of `step` and collects every chunk, the end included.
std::expected<std::vector<LogChunk>, DockerError> decode(std::string_view bytes, std::size_t step,
                                                          std::size_t max_frame = 1 << 20) {
  LogDecoder decoder(max_frame);
  std::vector<LogChunk> chunks;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    decoder.feed(bytes.substr(at, step));
    // next() gives an error, a chunk, or an empty optional meaning more bytes are needed, in which
    // case the outer loop feeds the next piece.
    while (true) {
      auto next = decoder.next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      chunks.push_back(std::move(**next));
    }
  }
  // finish() can still yield one buffered chunk, or fail when the bytes stop inside a frame.
  auto last = decoder.finish();
  if (!last) return std::unexpected(last.error());
  if (*last) chunks.push_back(std::move(**last));
  return chunks;
}

TEST(LogDecoder, SplitsMultiplexedFramesWhateverPiecesTheyArriveIn) {
  // Type 0 comes out as Stdin and type 3 as Stderr, and the empty frame still yields its own empty
  // chunk, so five frames give five chunks.
  std::string bytes = frame(1, "out\n") + frame(2, "err\n") + frame(0, "in") + frame(3, "sys") +
                      frame(1, "");
  // The whole input is 53 bytes: step 1 splits every header byte, steps 3 and 8 cut headers and
  // payloads mid-way, and step 100 delivers everything at once.
  for (std::size_t step : {1u, 3u, 8u, 100u}) {
    auto chunks = decode(bytes, step);
    ASSERT_TRUE(chunks.has_value()) << step;
    ASSERT_EQ(chunks->size(), 5u) << step;
    EXPECT_EQ((*chunks)[0].kind, StreamKind::Stdout);
    EXPECT_EQ((*chunks)[0].data, "out\n");
    EXPECT_EQ((*chunks)[1].kind, StreamKind::Stderr);
    EXPECT_EQ((*chunks)[1].data, "err\n");
    EXPECT_EQ((*chunks)[2].kind, StreamKind::Stdin);
    EXPECT_EQ((*chunks)[3].kind, StreamKind::Stderr);
    EXPECT_EQ((*chunks)[4].data, "");
  }
}

TEST(LogDecoder, TerminalOutputIsConsoleBytesAsTheyCome) {
  for (std::string text : {"out\r\nerr\r\n", "\x01", "ab"}) {
    auto chunks = decode(text, 100);
    ASSERT_TRUE(chunks.has_value()) << text;
    std::string joined;
    for (const auto& chunk : *chunks) {
      EXPECT_EQ(chunk.kind, StreamKind::Console);
      joined += chunk.data;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(LogDecoder, EveryTruncationEitherDecodesOrFailsCleanly) {
  std::string bytes = frame(1, "hello\n") + frame(2, "world\n");
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    auto chunks = decode(bytes.substr(0, cut), 1);
    // Each frame is 14 bytes (an 8-byte header plus "hello\n"), so cuts 0, 14 and 28 end exactly
    // on frame boundaries; cuts 1 to 3 fall in neither branch and are left unchecked.
    bool at_boundary = cut == 0 || cut == 14 || cut == bytes.size();
    if (at_boundary) {
      ASSERT_TRUE(chunks.has_value()) << cut;
    } else if (cut >= 4) {
      // Past the first four bytes the stream is known to be multiplexed: a cut frame is an error.
      ASSERT_FALSE(chunks.has_value()) << cut;
      EXPECT_EQ(chunks.error().kind, DockerErrorKind::Decode);
    }
  }
}

TEST(LogDecoder, RefusesBrokenHeadersAndOversizedFrames) {
  // After one valid frame comes a header whose padding bytes are not all zero, which must fail
  // even though a length follows.
  auto broken = decode(frame(1, "a") + std::string("\x01\x00\x01\x00\x00\x00\x00\x01x", 9), 100);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, DockerErrorKind::Decode);

  // A 65-byte payload against a 64-byte limit is one byte over, and the message names the limit.
  auto oversized = decode(frame(1, std::string(65, 'x')), 100, 64);
  ASSERT_FALSE(oversized.has_value());
  EXPECT_EQ(describe(oversized.error()), "engine stream frame exceeds 64 bytes");
}

}  // namespace
}  // namespace kestrelyn::docker
