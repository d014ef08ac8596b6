#pragma once
// Where every command's results and errors go. Handlers write only through an Output, so tests
// capture exactly what users see.

#include <iosfwd>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::output {

class Output {
 public:
  Output();  // standard output and standard error
  Output(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

  // One line of compact JSON on standard output.
  void print_json(const nlohmann::json& value);
  // Compact JSON, or the readable rendering when `pretty`.
  void print_value(const nlohmann::json& value, bool pretty);
  // One error record on standard error: {"code","message"}, or plain text for the TTY refusal.
  void print_error(const error::CliError& error);
  // A line of text on standard output or standard error, as given.
  void line(std::string_view text);
  void error_line(std::string_view text);
  // A line of text on standard output, left in the stream's buffer until the next flush or error
  // line: for output that comes in bursts, whose writer flushes once per burst.
  void held_line(std::string_view text);
  void flush();

  std::ostream& out() { return *out_; }
  std::ostream& err() { return *err_; }

 private:
  std::ostream* out_;
  std::ostream* err_;
};

// Compact JSON text with keys in ascending byte order and non-ASCII kept as UTF-8.
std::string compact_json(const nlohmann::json& value);

}  // namespace kestrelyn::cli::output
