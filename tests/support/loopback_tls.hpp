#pragma once
// TLS for the loopback stand-ins of outside services: a certificate authority made at start and
// a server certificate it signed for 127.0.0.1 and localhost.

#include <string>

#include <openssl/ssl.h>

namespace kestrelyn::test {

struct LoopbackTls {
  std::string ca_pem;       // the authority, PEM, for clients to trust
  SSL_CTX* server = nullptr;  // owned by the caller: SSL_CTX_free
};

LoopbackTls make_loopback_tls(const char* ca_name, const char* server_name);

}  // namespace kestrelyn::test
