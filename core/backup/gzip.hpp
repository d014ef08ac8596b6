#pragma once
// The gzip layer of backup archives and their data members: one member, level 6, a ten-byte
// header with modification time 0, no name, comment or extra field and operating-system byte
// 255. The archive library's own gzip writer stamps the Unix byte instead, so this layer is
// zlib's. Readers decode the first member only. Both are blocking and run on the blocking pool.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/core_error.hpp"

namespace kestrelyn::backup::gzip {

// Where compressed bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, error::CoreError> write(std::string_view bytes) = 0;
};

// Writes every byte to a file descriptor it does not own.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<void, error::CoreError> write(std::string_view bytes) override;

 private:
  int fd_;
};

class Writer {
 public:
  explicit Writer(ByteSink& sink);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::expected<void, error::CoreError> write(std::string_view bytes);
  // The rest of the stream and the trailer; the writer takes nothing afterwards.
  std::expected<void, error::CoreError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Reader {
 public:
  // Reads from `fd`, which it does not own.
  explicit Reader(int fd);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Up to `size` decoded bytes; 0 at the end of the first member.
  std::expected<std::size_t, error::CoreError> read(char* buffer, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An Io error with its own text (the operating system's errors carry their code instead).
error::CoreError io_text(std::string text);
error::CoreError errno_error(int code);

}  // namespace kestrelyn::backup::gzip
