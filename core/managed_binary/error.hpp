#pragma once
// The installer's one error. Its display text is what reaches the user, its code is the code of
// the failed progress item, and its conversion into a procedure error picks the HTTP status.

#include <string>
#include <string_view>
#include <system_error>

#include "core/backend_host/dispatch_error.hpp"

namespace kestrelyn::managed_binary {

enum class BinaryErrorKind {
  NotInstalled,         // tool
  NetworkUnreachable,   // message
  ChecksumMismatch,     // asset, expected, actual
  UntrustedUrl,         // url
  ReleaseNotFound,      // repo, tag
  AssetNotFound,        // repo, tag, asset
  ArchiveExtract,       // archive path, message
  NotExecutable,        // executable path
  VersionParse,         // message
  ChecksumUnavailable,  // asset, reason
  ExtractTask,          // message
  VersionJson,          // message
  Io,                   // the operating system's text
  Cancelled,
  Other,                // message
};

struct BinaryError {
  BinaryErrorKind kind = BinaryErrorKind::Other;
  std::string first;
  std::string second;
  std::string third;

  static BinaryError not_installed(std::string tool);
  static BinaryError network(std::string message);
  static BinaryError checksum_mismatch(std::string asset, std::string expected, std::string actual);
  static BinaryError untrusted_url(std::string url);
  static BinaryError release_not_found(std::string repo, std::string tag);
  static BinaryError asset_not_found(std::string repo, std::string tag, std::string asset);
  static BinaryError archive_extract(std::string archive, std::string message);
  static BinaryError not_executable(std::string path);
  static BinaryError version_parse(std::string message);
  static BinaryError checksum_unavailable(std::string asset, std::string reason);
  static BinaryError extract_task(std::string message);
  static BinaryError version_json(std::string message);
  static BinaryError io(std::error_code code);
  static BinaryError io_text(std::string text);
  static BinaryError cancelled();
  static BinaryError other(std::string message);

  friend bool operator==(const BinaryError&, const BinaryError&) = default;
};

// The only place the installer's messages are spelled.
std::string describe(const BinaryError& error);

// The code of a failed install item; Io and Other share "io_error".
std::string_view error_code(const BinaryError& error);

// The procedure error: always coded, with the display text. A missing trivy or cloudflared gets
// the tool's own code.
backend_host::DispatchError to_dispatch_error(const BinaryError& error);

}  // namespace kestrelyn::managed_binary
