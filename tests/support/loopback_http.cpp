#include "tests/support/loopback_http.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace kestrelyn::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct LoopbackHttp::State {
  // socket is constructed from io, which works because io is declared before it.
  explicit State(std::uint16_t port) : port(port), socket(io) {}
  std::uint16_t port;
  asio::io_context io;
  asio::ip::tcp::socket socket;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> stream_parser;

  void ensure_connected() {
    if (socket.is_open()) return;
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    // Without this, bytes left over from an earlier connection would be parsed as the start of the
    // new one's reply.
    buffer.clear();
  }

  // Written by hand rather than through Beast, which would trim the values: tests need to send
  // header values exactly as given, trailing spaces included.
  void send(const std::string& method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body) {
    ensure_connected();
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    // A POST always carries a Content-Length, even 0; other methods send one only when there is a
    // body.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    asio::write(socket, asio::buffer(text));
  }
};

std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (beast::iequals(key, name)) return value;
  return std::nullopt;
}

LoopbackHttp::LoopbackHttp(std::uint16_t port) : state_(std::make_unique<State>(port)) {}
LoopbackHttp::~LoopbackHttp() = default;

HttpReply LoopbackHttp::request(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
  state_->send(method, target, headers, body);
  http::response<http::string_body> response;
  http::read(state_->socket, state_->buffer, response);
  HttpReply reply{response.result_int(), {}, response.body()};
  for (const auto& field : response)
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  // When the reply asks to close, the socket is closed here, so the next request reconnects
  // instead of writing to a dead connection.
  if (!response.keep_alive()) disconnect();
  return reply;
}

unsigned LoopbackHttp::start_streaming(const std::string& method, const std::string& target,
                                       const std::vector<std::pair<std::string, std::string>>& headers,
                                       const std::string& body) {
  state_->send(method, target, headers, body);
  state_->stream_parser.emplace();
  // Lifts Beast's default body size limit so a long stream is not cut short.
  state_->stream_parser->body_limit(boost::none);
  // Only the head is parsed here; body bytes that arrived with it stay in buffer for next_chunk.
  http::read_header(state_->socket, state_->buffer, *state_->stream_parser);
  return state_->stream_parser->get().result_int();
}

std::optional<std::string> LoopbackHttp::stream_header(const std::string& name) const {
  if (!state_->stream_parser) return std::nullopt;
  const auto& head = state_->stream_parser->get();
  auto found = head.find(name);
  if (found == head.end()) return std::nullopt;
  return std::string(found->value());
}

std::optional<std::string> LoopbackHttp::next_chunk() {
  // Must follow start_streaming, since disconnect resets the parser.
  auto& parser = *state_->stream_parser;
  if (parser.is_done()) return std::nullopt;
  char storage[4096];
  // buffer_body writes into storage, and the size it leaves tells how much was filled. For
  // example, 4096 minus 3996 remaining means 100 bytes read.
  parser.get().body().data = storage;
  parser.get().body().size = sizeof storage;
  boost::system::error_code ec;
  http::read_some(state_->socket, state_->buffer, parser, ec);
  // need_buffer only means storage is full and is not treated as an error. Any other error ends
  // the stream as if it had finished.
  if (ec && ec != http::error::need_buffer) return std::nullopt;
  std::size_t filled = sizeof storage - parser.get().body().size;
  if (filled == 0 && parser.is_done()) return std::nullopt;
  return std::string(storage, filled);
}

void LoopbackHttp::disconnect() {
  boost::system::error_code ignored;
  state_->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  state_->socket.close(ignored);
  state_->stream_parser.reset();
}

}  // namespace kestrelyn::test
