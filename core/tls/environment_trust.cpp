#include "core/tls/environment_trust.hpp"

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace kestrelyn::tls {

namespace {

CURLcode add_certificate_file(CURL*, void* ssl_ctx, void*) {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // A file that cannot be read leaves the system store alone: the connection fails or succeeds
  // on what it trusted already.
  if (store != nullptr && X509_STORE_load_file(store, file) != 1) ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

void trust_environment_certificates(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_certificate_file);
}

}  // namespace kestrelyn::tls
