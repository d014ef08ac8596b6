#include "cli/output/output.hpp"

#include <iostream>

#include "cli/output/pretty.hpp"

namespace kestrelyn::cli::output {

Output::Output() : out_(&std::cout), err_(&std::cerr) {}

std::string compact_json(const nlohmann::json& value) {
  // Replace invalid UTF-8 rather than throw: a reply is shown, never a crash.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Output::print_json(const nlohmann::json& value) {
  *out_ << compact_json(value) << '\n';
  out_->flush();
}

void Output::print_value(const nlohmann::json& value, bool pretty) {
  if (!pretty) return print_json(value);
  *out_ << render_pretty(value) << '\n';
  out_->flush();
}

void Output::print_error(const error::CliError& failure) {
  if (failure.kind == error::CliErrorKind::TerminalRequiresTty) {
    *err_ << error::describe(failure) << '\n';
  } else {
    // Built by hand so that "code" always stands before "message" on the line.
    *err_ << "{\"code\":" << compact_json(error::code(failure))
          << ",\"message\":" << compact_json(error::describe(failure)) << "}\n";
  }
  err_->flush();
}

void Output::line(std::string_view text) {
  *out_ << text << '\n';
  out_->flush();
}

void Output::error_line(std::string_view text) {
  // Held lines go first, so the two streams keep their order on a shared terminal.
  out_->flush();
  *err_ << text << '\n';
  err_->flush();
}

void Output::held_line(std::string_view text) { *out_ << text << '\n'; }

void Output::flush() {
  out_->flush();
  err_->flush();
}

}  // namespace kestrelyn::cli::output
