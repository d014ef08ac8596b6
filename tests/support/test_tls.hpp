#pragma once
// A certificate authority made for one test server, and the server's TLS context signed by it
// for 127.0.0.1 and localhost.

#include <string>

#include <openssl/ssl.h>

namespace kestrelyn::test {

struct TestTls {
  SSL_CTX* server_ctx = nullptr;  // owned by the caller: SSL_CTX_free
  std::string ca_pem;
};

TestTls make_test_tls(const char* ca_name, const char* server_name);

}  // namespace kestrelyn::test
