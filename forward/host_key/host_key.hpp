#pragma once
// The host-key rule of every SSH session: the server must present exactly the key stored for
// the host. While no key is stored the host is untrusted, and the failure names the presented
// key so the user can confirm it and have it stored; nothing is ever trusted on first use.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "forward/error.hpp"

struct ssh_key_struct;

namespace kestrelyn::forward::host_key {

struct PresentedHostKey {
  // The key's SSH algorithm name ("ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"); an RSA key
  // is "ssh-rsa" whatever signature hash the session uses.
  std::string algorithm;
  // "SHA256:" and the unpadded base64 of the SHA-256 of the key's wire blob: what OpenSSH
  // prints as the key's fingerprint.
  std::string fingerprint;

  static PresentedHostKey from_public_key(ssh_key_struct* key);
  // `blob` is the public key in the SSH wire encoding, the bytes an OpenSSH key line holds in
  // base64.
  static PresentedHostKey from_blob(std::string algorithm, std::string_view blob);

  friend bool operator==(const PresentedHostKey&, const PresentedHostKey&) = default;
};

class HostKeyPolicy {
 public:
  // Every session fails as untrusted.
  static HostKeyPolicy untrusted() { return HostKeyPolicy(std::nullopt); }
  static HostKeyPolicy expect(std::string algorithm, std::string fingerprint) {
    return HostKeyPolicy(error::KeyIdentity{std::move(algorithm), std::move(fingerprint)});
  }

  // Both texts are compared byte for byte.
  std::expected<void, error::ForwardError> verify(const PresentedHostKey& presented) const;

  const std::optional<error::KeyIdentity>& trusted() const { return trusted_; }

  friend bool operator==(const HostKeyPolicy&, const HostKeyPolicy&) = default;

 private:
  explicit HostKeyPolicy(std::optional<error::KeyIdentity> trusted) : trusted_(std::move(trusted)) {}
  std::optional<error::KeyIdentity> trusted_;
};

}  // namespace kestrelyn::forward::host_key
