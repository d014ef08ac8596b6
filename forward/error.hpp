#pragma once
// The errors of the forward library. Every part of it returns these, and their display texts
// reach users inside the daemon's messages, so each is spelled once, in describe().

#include <optional>
#include <string>

namespace kestrelyn::forward::error {

enum class ForwardErrorKind {
  AuthenticationFailed,
  ConnectionFailed,
  ConnectionRefused,
  ChannelOpenFailed,
  ConnectionTimeout,
  IOError,                  // text: the I/O error
  LocalSocketNotAvailable,  // text: the local socket path
  HostKeyUntrusted,
  HostKeyMismatch,
  SSHError,      // text: the SSH library's error
  GeneralError,  // text: the whole message
};

// An SSH host key as the key exchange presents it or as it was stored: the algorithm's SSH name
// and the "SHA256:" fingerprint.
struct KeyIdentity {
  std::string algorithm;
  std::string fingerprint;
  friend bool operator==(const KeyIdentity&, const KeyIdentity&) = default;
};

struct ForwardError {
  ForwardErrorKind kind{ForwardErrorKind::GeneralError};
  std::string text;
  // HostKeyMismatch: the stored key. Unused otherwise.
  KeyIdentity expected;
  // HostKeyUntrusted and HostKeyMismatch: the key the server presented.
  KeyIdentity actual;
  // GeneralError only: the error underneath the message, when there is one (the SSH library's
  // text under "failed to open SSH session channel for ..."). Not part of the display.
  std::string source;

  static ForwardError of(ForwardErrorKind kind) { return {kind, {}, {}, {}, {}}; }
  static ForwardError io(std::string text) { return {ForwardErrorKind::IOError, std::move(text), {}, {}, {}}; }
  static ForwardError ssh(std::string text) { return {ForwardErrorKind::SSHError, std::move(text), {}, {}, {}}; }
  static ForwardError general(std::string text, std::string source = {}) {
    return {ForwardErrorKind::GeneralError, std::move(text), {}, {}, std::move(source)};
  }
  static ForwardError local_socket_not_available(std::string path) {
    return {ForwardErrorKind::LocalSocketNotAvailable, std::move(path), {}, {}, {}};
  }
  static ForwardError host_key_untrusted(KeyIdentity presented) {
    return {ForwardErrorKind::HostKeyUntrusted, {}, {}, std::move(presented), {}};
  }
  static ForwardError host_key_mismatch(KeyIdentity stored, KeyIdentity presented) {
    return {ForwardErrorKind::HostKeyMismatch, {}, std::move(stored), std::move(presented), {}};
  }

  friend bool operator==(const ForwardError&, const ForwardError&) = default;
};

std::string describe(const ForwardError& error);

// The underlying error's text: the wrapped I/O or SSH library error, or a general error's
// source when it has one.
std::optional<std::string> cause(const ForwardError& error);

}  // namespace kestrelyn::forward::error
