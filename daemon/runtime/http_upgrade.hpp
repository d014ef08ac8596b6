#pragma once
// A connection handed over by HttpExchange::take_connection, for handlers that speak another
// protocol on it (the terminal route's WebSocket). Include only where Beast is needed anyway.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "daemon/runtime/router.hpp"

namespace kestrelyn::runtime {

struct UpgradedConnection {
  boost::beast::tcp_stream stream;
  // The request that asked for the upgrade, without its body.
  boost::beast::http::request<boost::beast::http::empty_body> request;
  // Bytes the client sent after that request, already read from the socket.
  boost::beast::flat_buffer buffer;
};

}  // namespace kestrelyn::runtime
