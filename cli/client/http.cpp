#include "cli/client/http.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace kestrelyn::cli::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Replies larger than this are refused rather than read into memory.
constexpr std::uint64_t max_reply_bytes = 64ull * 1024 * 1024;
constexpr std::size_t reply_read_size = 64 * 1024;

HttpFailure describe_failure(const boost::system::error_code& ec, const char* stage) {
  if (ec == beast::error::timeout) return {std::string("operation timed out while ") + stage, true};
  return {std::string("error ") + stage + ": " + ec.message()};
}

// One exchange as a chain of completion handlers on a private io_context. A blocking socket
// with a receive time-out does not work here: after EAGAIN, Asio's synchronous read waits in
// poll() without a limit, so the limit is the stream's own timer instead.
class Exchange {
 public:
  explicit Exchange(const HttpRequest& request) : request_(request), stream_(io_) {
    parser_.body_limit(max_reply_bytes);
    // An empty buffer is read into 512 bytes at a time: one system call per half kilobyte of a
    // listing. Room for a typical reply up front reads it in one or two.
    buffer_.reserve(reply_read_size);
  }

  std::expected<HttpReply, HttpFailure> run() {
    message_ = {request_.method == "POST" ? http::verb::post : http::verb::get, request_.target,
                11};
    message_.set(http::field::host, "127.0.0.1:" + std::to_string(request_.port));
    message_.set(http::field::authorization, "Bearer " + request_.token);
    if (request_.host_header) message_.set("X-Kestrelyn-Host", *request_.host_header);
    if (request_.body) {
      message_.set(http::field::content_type, "application/json");
      message_.body() = *request_.body;
    }
    message_.prepare_payload();

    arm_limit();
    stream_.async_connect({asio::ip::make_address_v4("127.0.0.1"), request_.port},
                          [this](boost::system::error_code ec) { on_connect(ec); });
    io_.run();
    if (failure_) return std::unexpected(std::move(*failure_));
    auto reply = parser_.release();
    return HttpReply{reply.result_int(), std::move(reply.body())};
  }

 private:
  // Sending plus the reply's head is one period, the body a second one.
  void arm_limit() {
    if (request_.timeout) {
      stream_.expires_after(*request_.timeout);
    } else {
      stream_.expires_never();
    }
  }

  void on_connect(boost::system::error_code ec) {
    if (ec) return fail(ec, "sending request");
    http::async_write(stream_, message_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) return fail(ec, "sending request");
      http::async_read_header(stream_, buffer_, parser_,
                              [this](boost::system::error_code ec, std::size_t) {
                                on_header(ec);
                              });
    });
  }

  void on_header(boost::system::error_code ec) {
    if (ec) return fail(ec, "reading response");
    arm_limit();
    http::async_read(stream_, buffer_, parser_, [this](boost::system::error_code ec, std::size_t) {
      if (ec) return fail(ec, "reading response");
      boost::system::error_code ignored;
      stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    });
  }

  void fail(boost::system::error_code ec, const char* stage) {
    failure_ = describe_failure(ec, stage);
  }

  const HttpRequest& request_;
  asio::io_context io_{1};
  beast::tcp_stream stream_;
  http::request<http::string_body> message_;
  beast::flat_buffer buffer_;
  http::response_parser<http::string_body> parser_;
  std::optional<HttpFailure> failure_;
};

}  // namespace

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::expected<HttpReply, HttpFailure> exchange(const HttpRequest& request) {
  if (request.host_header && !valid_header_value(*request.host_header)) {
    return std::unexpected(HttpFailure{"failed to build request: invalid X-Kestrelyn-Host header value"});
  }
  if ((request.host_header && request.host_header->size() > max_header_value_bytes) ||
      request.token.size() > max_header_value_bytes) {
    return std::unexpected(HttpFailure{"failed to build request: header value too long"});
  }
  // The HTTP library throws on a head it cannot hold; no value may end the client that way.
  try {
    Exchange exchange(request);
    return exchange.run();
  } catch (const std::exception& e) {
    return std::unexpected(HttpFailure{std::string("failed to build request: ") + e.what()});
  }
}

}  // namespace kestrelyn::cli::client
