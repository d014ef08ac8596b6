#pragma once
// A client socket on 127.0.0.1 written byte for byte as the test says: heads sent in pieces,
// heads with nothing after them, connections that never send anything. Every read gives up
// after 30 s, so a server that neither answers nor closes fails the test instead of hanging it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrelyn::test {

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // One write per piece, the rest after the last; each leaves at once as its own segment.
  void send_in_pieces(std::string_view bytes, const std::vector<std::size_t>& pieces);
  void send(std::string_view bytes);

  // One answer with a Content-Length body, as "<status line>|<body>"; "closed" when the server
  // closed without a word.
  std::string read_answer();

  // Everything the server sends until it closes the connection: "" when it closed without a
  // word, ending in "timeout" when it neither answered nor closed.
  std::string read_to_close();

 private:
  void write_all(std::string_view bytes);
  int fd_;
  bool connected_ = false;
  std::string pending_;  // read past the last answer
};

// Piece sizes for send_in_pieces: `size` bytes each over `total`, or one piece per line.
std::vector<std::size_t> pieces_of(std::size_t size, std::size_t total);
std::vector<std::size_t> at_line_ends(std::string_view text);

}  // namespace kestrelyn::test
