/*
 * Turns a refused stream reply into a stream_error. The body is decoded to text and parsed as
 * JSON, and the code and message are taken from its "error" member when that is a string or an
 * object.
 */
#include "cli/stream/reply_error.hpp"

#include <fmt/format.h>

#include "cli/stream/body_text.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::stream::client {

error::CliError stream_error_from_response(const RefusedReply& reply) {
  std::optional<std::string_view> content_type;
  if (reply.content_type) content_type = *reply.content_type;
  std::string text = decode_body_text(content_type, reply.body);

  // Read with the record codec's reader, so a hostile body cannot nest deep enough to matter.
  const auto value = ipc::from_text<ipc::Json>(text);
  if (value && value->is_object()) {
    const auto error = value->find("error");
    if (error != value->end()) {
      // A bare string error gets the code "upstream_error".
      if (error->is_string()) return error::CliError::stream_error("upstream_error", error->get<std::string>());
      if (error->is_object()) {
        const auto code = error->find("code");
        const auto message = error->find("message");
        // A missing or non-string code becomes "upstream_error", and a missing message becomes the
        // whole body. For example, {"error":{"code":"not_found"}} gives not_found with the body as
        // its message.
        std::string code_text = code != error->end() && code->is_string() ? code->get<std::string>() : "upstream_error";
        std::string message_text =
            message != error->end() && message->is_string() ? message->get<std::string>() : text;
        return error::CliError::stream_error(std::move(code_text), std::move(message_text));
      }
    }
  }
  // Anything else ends here, including non-JSON text, arrays and other error types; a 503 reply
  // gives the code "http_503".
  return error::CliError::stream_error(fmt::format("http_{}", reply.status), std::move(text));
}

}  // namespace kestrelyn::cli::stream::client
