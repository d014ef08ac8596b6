#include "cli/client/http.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace kestrelyn::cli::client {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Replies larger than this are refused rather than read into memory.
constexpr std::uint64_t max_reply_bytes = 64ull * 1024 * 1024;

void set_socket_timeout(asio::ip::tcp::socket& socket, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string describe_failure(const boost::system::error_code& ec, const char* stage) {
  if (ec == asio::error::would_block || ec == asio::error::try_again ||
      ec == asio::error::timed_out) {
    return std::string("operation timed out while ") + stage;
  }
  return std::string("error ") + stage + ": " + ec.message();
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::expected<HttpReply, std::string> exchange(const HttpRequest& request) {
  if (request.host_header && !valid_header_value(*request.host_header)) {
    return std::unexpected("failed to build request: invalid X-Kestrelyn-Host header value");
  }
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), request.port}, ec);
  if (ec) return std::unexpected(describe_failure(ec, "sending request"));
  if (request.timeout) set_socket_timeout(socket, *request.timeout);

  http::request<http::string_body> message{
      request.method == "POST" ? http::verb::post : http::verb::get, request.target, 11};
  message.set(http::field::host, "127.0.0.1:" + std::to_string(request.port));
  message.set(http::field::authorization, "Bearer " + request.token);
  if (request.host_header) message.set("X-Kestrelyn-Host", *request.host_header);
  if (request.body) {
    message.set(http::field::content_type, "application/json");
    message.body() = *request.body;
  }
  message.prepare_payload();
  http::write(socket, message, ec);
  if (ec) return std::unexpected(describe_failure(ec, "sending request"));

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(max_reply_bytes);
  http::read(socket, buffer, parser, ec);
  if (ec) return std::unexpected(describe_failure(ec, "reading response"));
  auto reply = parser.release();
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  return HttpReply{reply.result_int(), std::move(reply.body())};
}

}  // namespace kestrelyn::cli::client
