/*
 * Drives the trivy commands against the daemon with no engine host. status, dir and remove are
 * single posts to /v1/call/{name}, and their JSON answer is printed raw or rendered as text.
 * install, update and scan open a stream inside run_async. Each frame goes through a handler that
 * prints it and tells the stream loop whether to stop. The render functions read answer and report
 * JSON tolerantly, treating members of the wrong type as missing, and run dispatches on the
 * command's variant to one of these paths.
 */
#include "cli/commands/trivy.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/client/call_client.hpp"
#include "cli/commands/call.hpp"
#include "cli/commands/run_async.hpp"
#include "cli/output/layout.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/trivy/trivy_install_progress.hpp"
#include "ipc-types/trivy/trivy_params.hpp"
#include "ipc-types/trivy/trivy_scan_frame.hpp"

namespace kestrelyn::cli::commands::trivy {

using error::CliError;
using nlohmann::json;
namespace client = stream::client;

namespace {

// A member of the answer of the named type, or nothing: another type counts as missing.
const json* member(const json& object, const char* key) {
  // Non-objects also yield nullptr, so callers may pass any JSON value, such as one element of a
  // report array.
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  // The returned pointer refers into object and is valid only while that object lives unchanged.
  return found == object.end() ? nullptr : &*found;
}

std::string text_or_empty(const json& object, const char* key) {
  const auto* value = member(object, key);
  // A missing or non-string member becomes empty; for example, a Severity of 3 prints as a blank
  // cell.
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string{};
}

std::string flag(const json& object, const char* key) {
  const auto* value = member(object, key);
  // Only a real boolean true gives "true"; "yes", 1, null or a missing key all give "false".
  return value != nullptr && value->is_boolean() && value->get<bool>() ? "true" : "false";
}

// None of the trivy procedures is tied to an engine host: no host header, whatever --host says.
std::expected<json, CliError> call_procedure(const char* name, bool confirm) {
  // confirm is true only for trivy_remove, and every call sends an empty object as its params.
  auto body = call::build_call_body(json::object(), confirm);
  return cli::client::post_json(fmt::format("/v1/call/{}", name), body, std::nullopt);
}

Result status(output::Output& out, const TrivyStatus& command) {
  auto answer = call_procedure("trivy_status", false);
  if (!answer) return std::unexpected(answer.error());
  // JSON is printed unless pretty is asked for and --json is not, so setting both still gives
  // JSON.
  if (command.json || !command.pretty) {
    out.print_json(*answer);
    return {};
  }
  out.out() << render_status(*answer);
  return {};
}

Result dir(output::Output& out, const TrivyDir& command) {
  auto answer = call_procedure("trivy_dir", false);
  if (!answer) return std::unexpected(answer.error());
  // Without --json only the path member is printed, as an empty line when it is absent or not a
  // string.
  if (command.json) {
    out.print_json(*answer);
  } else {
    out.line(text_or_empty(*answer, "path"));
  }
  return {};
}

Result remove(output::Output& out, const TrivyRemove& command, bool yes) {
  // The check comes before any request, so without --yes nothing reaches the daemon.
  if (!yes) return std::unexpected(CliError::other("trivy remove requires --yes"));
  auto answer = call_procedure("trivy_remove", true);
  if (!answer) return std::unexpected(answer.error());
  if (command.json) {
    out.print_json(*answer);
  } else {
    // In text mode the answer's content is not shown; success alone prints this fixed line.
    out.line("trivy removed");
  }
  return {};
}

// Parameters are taken by value so the coroutine frame owns them across suspensions. The handler
// is mutable so that its own copy of out can bind to handle_install_frame's non-const Output&.
template <class Params>
boost::asio::awaitable<Result> consume_install_stream(std::string route, Params params, bool json_output,
                                                      output::Output out) {
  client::FrameHandler<ipc::TrivyInstallProgress> handler = [json_output, out](auto frame) mutable {
    return handle_install_frame(std::move(frame), json_output, out);
  };
  auto result = co_await client::open_stream_impl<ipc::TrivyInstallProgress>(std::move(route), params, false,
                                                                             std::nullopt, false, out,
                                                                             std::move(handler));
  co_return result;
}

boost::asio::awaitable<Result> scan_stream(ipc::TrivyScanParams params, bool json_output, bool pretty,
                                           output::Output out) {
  client::FrameHandler<ipc::TrivyScanFrame> handler = [json_output, pretty, out](auto frame) mutable {
    return handle_scan_frame(std::move(frame), json_output, pretty, out);
  };
  auto result = co_await client::open_stream_impl<ipc::TrivyScanFrame>("/v1/trivy/scan:stream", params, false,
                                                                      std::nullopt, false, out, std::move(handler));
  co_return result;
}

// Looks the stage up in the enum's declared value-to-name table; a value missing from the table
// prints as "other".
std::string stage_name(ipc::TrivyScanStage stage) {
  for (const auto& [value, name] : ipc::EnumDecl<ipc::TrivyScanStage>::values) {
    if (value == stage) return std::string(name);
  }
  return "other";
}

std::string report_row(const std::string& target, const std::string& severity, const std::string& id,
                       const std::string& package, const std::string& version) {
  // Fixed widths of 48, 10, 32 and 24 with one space between cells, and the version unpadded at
  // the end, so the header and the rows line up when the cells fit.
  return output::pad_cell(target, 48) + " " + output::pad_cell(severity, 10) + " " + output::pad_cell(id, 32) + " " +
         output::pad_cell(package, 24) + " " + version + "\n";
}

}  // namespace

std::string render_status(const json& answer) {
  // Installed and Update avail always appear; the three string fields are skipped when absent or
  // not strings, so {"installed":true,"installPath":"/x"} gives three lines, with Update avail:
  // false.
  std::string text = "Installed:    " + flag(answer, "installed") + "\n";
  if (const auto* version = member(answer, "currentVersion"); version && version->is_string()) {
    text += "Version:      " + version->get<std::string>() + "\n";
  }
  if (const auto* latest = member(answer, "latestVersion"); latest && latest->is_string()) {
    text += "Latest:       " + latest->get<std::string>() + "\n";
  }
  text += "Update avail: " + flag(answer, "hasUpdate") + "\n";
  if (const auto* path = member(answer, "installPath"); path && path->is_string()) {
    text += "Install path: " + path->get<std::string>() + "\n";
  }
  return text;
}

std::string render_report(const json& report) {
  const auto* results = member(report, "Results");
  // The placeholder covers three cases: no Results member, a Results that is not an array, or an
  // empty array.
  if (results == nullptr || !results->is_array() || results->empty()) return "(no scan results)\n";
  std::string text = report_row("TARGET", "SEVERITY", "ID", "PACKAGE", "VERSION");
  std::size_t rows = 0;
  for (const auto& result : *results) {
    const auto* target_value = member(result, "Target");
    // A missing or non-string Target does not hide its vulnerabilities; they print under "(unknown
    // target)".
    const std::string target =
        target_value != nullptr && target_value->is_string() ? target_value->get<std::string>() : "(unknown target)";
    const auto* vulnerabilities = member(result, "Vulnerabilities");
    // A result without a Vulnerabilities array adds no rows and is skipped silently.
    if (vulnerabilities == nullptr || !vulnerabilities->is_array()) continue;
    for (const auto& vulnerability : *vulnerabilities) {
      text += report_row(target, text_or_empty(vulnerability, "Severity"), text_or_empty(vulnerability, "VulnerabilityID"),
                         text_or_empty(vulnerability, "PkgName"), text_or_empty(vulnerability, "InstalledVersion"));
      ++rows;
    }
  }
  // The header stays even with zero rows, so two results with empty Vulnerabilities give the
  // header and then this line; otherwise a blank line and the count follow.
  if (rows == 0) return text + "(no vulnerabilities found)\n";
  return text + fmt::format("\nTotal vulnerabilities: {}\n", rows);
}

std::string render_install_line(const ipc::TrivyInstallProgress& progress) {
  // Returns one line per progress variant. The final else covers every remaining alternative, each
  // of which must have a message member or this does not compile.
  return std::visit(
      [](const auto& step) -> std::string {
        using S = std::decay_t<decltype(step)>;
        if constexpr (std::is_same_v<S, ipc::TrivyResolvingRelease>) {
          return "resolving trivy release";
        } else if constexpr (std::is_same_v<S, ipc::TrivyDownloadingChecksum>) {
          return "downloading trivy checksum";
        } else if constexpr (std::is_same_v<S, ipc::TrivyDownloading>) {
          // total is optional: 1024 bytes of 4096 print "downloading trivy 1024/4096 bytes";
          // without a total, only the byte count is printed.
          if (step.total) return fmt::format("downloading trivy {}/{} bytes", step.bytes, *step.total);
          return fmt::format("downloading trivy {} bytes", step.bytes);
        } else if constexpr (std::is_same_v<S, ipc::TrivyVerifying>) {
          return "verifying trivy checksum";
        } else if constexpr (std::is_same_v<S, ipc::TrivyExtracting>) {
          return "extracting trivy";
        } else if constexpr (std::is_same_v<S, ipc::TrivyInstalling>) {
          return "installing trivy";
        } else if constexpr (std::is_same_v<S, ipc::TrivyInstallCompleted>) {
          if (step.version) return fmt::format("installed {} ({})", step.binary_path, *step.version);
          return fmt::format("installed {}", step.binary_path);
        } else {
          return step.message;
        }
      },
      progress.value);
}

client::HandlerResult handle_install_frame(client::Envelope<ipc::TrivyInstallProgress> frame, bool json_output,
                                           output::Output& out) {
  // Returning false tells the loop to keep reading, and true that the stream is done. Heartbeat
  // and Dropped are skipped, End finishes with success, and Error finishes with a stream_error
  // carrying the frame's code and message.
  switch (frame.kind()) {
    case client::FrameKind::Heartbeat:
    case client::FrameKind::Dropped: return false;
    case client::FrameKind::End: return true;
    case client::FrameKind::Error: {
      const auto* failure = frame.error();
      return std::unexpected(CliError::stream_error(failure->code, failure->message));
    }
    case client::FrameKind::Data: break;
  }
  const auto& payload = *frame.data();
  // An install failure arrives as an ordinary data frame; it ends the stream as a daemon error
  // with status 200.
  if (const auto* failed = std::get_if<ipc::TrivyInstallError>(&payload.value)) {
    return std::unexpected(CliError::daemon(failed->code, failed->message, failed->details, 200));
  }
  // With --json every frame is printed compactly on stdout. In text mode only the completion line
  // goes to stdout, and progress lines go to the error stream.
  if (json_output) {
    out.line(ipc::to_compact(payload));
  } else if (std::holds_alternative<ipc::TrivyInstallCompleted>(payload.value)) {
    out.line(render_install_line(payload));
  } else {
    out.error_line(render_install_line(payload));
  }
  return false;
}

client::HandlerResult handle_scan_frame(client::Envelope<ipc::TrivyScanFrame> frame, bool json_output, bool pretty,
                                        output::Output& out) {
  switch (frame.kind()) {
    case client::FrameKind::Heartbeat:
    case client::FrameKind::Dropped: return false;
    case client::FrameKind::End: return true;
    case client::FrameKind::Error: {
      const auto* failure = frame.error();
      return std::unexpected(CliError::stream_error(failure->code, failure->message));
    }
    case client::FrameKind::Data: break;
  }
  const auto& payload = *frame.data();
  if (const auto* failed = std::get_if<ipc::TrivyScanError>(&payload.value)) {
    return std::unexpected(CliError::daemon(failed->code, failed->message, failed->details, 200));
  }
  // Either --json or the absence of pretty selects compact JSON per frame. Progress goes to the
  // error stream as "[stage] message", a result prints as the report table, and any other data
  // variant prints nothing.
  if (json_output || !pretty) {
    out.line(ipc::to_compact(payload));
  } else if (const auto* progress = std::get_if<ipc::TrivyScanProgress>(&payload.value)) {
    out.error_line(fmt::format("[{}] {}", stage_name(progress->stage), progress->message));
  } else if (const auto* result = std::get_if<ipc::TrivyScanResult>(&payload.value)) {
    out.out() << render_report(result->report);
  }
  return false;
}

// The lambdas passed to run_async capture this arm's locals by reference, which holds because
// run_async blocks until the coroutine has finished.
Result run(output::Output& out, TrivyCommand command, bool yes) {
  return std::visit(
      [&](auto& action) -> Result {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, TrivyStatus>) {
          return status(out, action);
        } else if constexpr (std::is_same_v<A, TrivyDir>) {
          return dir(out, action);
        } else if constexpr (std::is_same_v<A, TrivyRemove>) {
          return remove(out, action, yes);
        } else if constexpr (std::is_same_v<A, TrivyInstall>) {
          // params and json_output are copied out of action before the stream starts, so the
          // coroutine receives plain values.
          ipc::TrivyInstallParams params{action.version};
          const bool json_output = action.json;
          return run_async(
              [&] { return consume_install_stream("/v1/trivy/install:stream", params, json_output, out); });
        } else if constexpr (std::is_same_v<A, TrivyUpdate>) {
          const bool json_output = action.json;
          return run_async([&] {
            return consume_install_stream("/v1/trivy/update:stream", ipc::TrivyUpdateParams{}, json_output, out);
          });
        } else {
          // The final else treats every remaining alternative as a scan, so any alternative
          // without image and db_repository members fails to compile here.
          ipc::TrivyScanParams params{action.image, action.db_repository};
          const bool json_output = action.json;
          const bool pretty = action.pretty;
          return run_async([&] { return scan_stream(params, json_output, pretty, out); });
        }
      },
      command.action);
}

}  // namespace kestrelyn::cli::commands::trivy
