/*
 * Admits a request only when its first Authorization value passes is_visible_header_text, has the
 * same length as "Bearer " plus the token, and then matches it byte for byte under CRYPTO_memcmp.
 */
#include "core/backend_host/auth.hpp"

#include <string>

#include <openssl/crypto.h>

#include "core/backend_host/dispatch_preparation.hpp"

namespace kestrelyn::backend_host {

bool authorize_bearer(std::optional<std::string_view> first_authorization, std::string_view token) {
  if (!first_authorization || !is_visible_header_text(*first_authorization)) return false;
  const std::string expected = "Bearer " + std::string(token);
  if (first_authorization->size() != expected.size()) return false;
  return CRYPTO_memcmp(first_authorization->data(), expected.data(), expected.size()) == 0;
}

}  // namespace kestrelyn::backend_host
