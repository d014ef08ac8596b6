/*
 * Computes an OpenSSH-style fingerprint for the key a server presents and checks it against the
 * single identity a policy trusts. from_public_key exports the libssh key as base64 and decodes it
 * back to its wire blob, and from_blob hashes that blob. verify compares the algorithm and the
 * fingerprint together.
 */
#include "forward/host_key/host_key.hpp"

#include <array>

#include <libssh/libssh.h>
#include <openssl/sha.h>

#include "base/text/base64.hpp"

namespace kestrelyn::forward::host_key {

PresentedHostKey PresentedHostKey::from_blob(std::string algorithm, std::string_view blob) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest.data());
  // The 32 digest bytes encode to 44 base64 characters ending in one '='; trimming it leaves the
  // 43 OpenSSH prints.
  auto encoded = base::text::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return {std::move(algorithm), "SHA256:" + encoded};
}

PresentedHostKey PresentedHostKey::from_public_key(ssh_key_struct* key) {
  const char* name = ssh_key_type_to_char(ssh_key_type(key));
  // A type libssh cannot name is labelled "unknown".
  std::string algorithm = name != nullptr ? name : "unknown";
  char* encoded = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &encoded) != SSH_OK || encoded == nullptr) {
    // A key the library just took from the key exchange always exports; an empty blob still
    // gives a fingerprint that matches no stored one.
    return from_blob(std::move(algorithm), {});
  }
  auto blob = base::text::base64_decode(encoded);
  ssh_string_free_char(encoded);
  // A blob that fails to decode is hashed as empty, like a failed export.
  return from_blob(std::move(algorithm), blob ? *blob : std::string{});
}

std::expected<void, error::ForwardError> HostKeyPolicy::verify(const PresentedHostKey& presented) const {
  error::KeyIdentity actual{presented.algorithm, presented.fingerprint};
  if (!trusted_) return std::unexpected(error::ForwardError::host_key_untrusted(std::move(actual)));
  // The algorithm and the fingerprint must both match.
  if (*trusted_ == actual) return {};
  return std::unexpected(error::ForwardError::host_key_mismatch(*trusted_, std::move(actual)));
}

}  // namespace kestrelyn::forward::host_key
