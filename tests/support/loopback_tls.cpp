/*
 * Builds at run time a self-signed certificate authority and a server certificate it signs, each
 * on a fresh P-256 key, and loads the server certificate and key into a new server SSL_CTX.
 * new_cert serves both roles: without an issuer it names itself as issuer and signs with its own
 * key. Only the authority's PEM and the context leave this file. The keys and certificates are
 * released by their unique_ptr wrappers.
 */
#include "tests/support/loopback_tls.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestrelyn::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr new_key() {
  // "prime256v1" is OpenSSL's name for the NIST P-256 curve.
  return KeyPtr(EVP_EC_gen("prime256v1"), &EVP_PKEY_free);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension code the issuer and subject certificates for extensions that refer to
  // them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) throw std::runtime_error("certificate extension refused");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

CertPtr new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  CertPtr cert(X509_new(), &X509_free);
  // The value 2 means an X.509 v3 certificate, the version that carries extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not reject it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert.get();
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // With no issuer key the certificate signs itself; the server certificate is signed with the
  // authority's key.
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // Gives a pointer into the memory BIO's buffer; the string copies it before BIO_free releases
  // that buffer.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

LoopbackTls make_loopback_tls(const char* ca_name, const char* server_name) {
  auto ca_key = new_key();
  // Serials 1 and 2 keep the two certificates, both under the authority's name as issuer, apart.
  auto ca_cert = new_cert(ca_key.get(), ca_name, nullptr, nullptr, 1, true);
  auto server_key = new_key();
  auto server_cert = new_cert(server_key.get(), server_name, ca_cert.get(), ca_key.get(), 2, false);
  LoopbackTls tls;
  tls.ca_pem = cert_pem(ca_cert.get());
  tls.server = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls.server, server_cert.get());
  SSL_CTX_use_PrivateKey(tls.server, server_key.get());
  return tls;
}

}  // namespace kestrelyn::test
