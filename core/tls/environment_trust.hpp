#pragma once
// Outbound HTTPS trusts the system store and, when SSL_CERT_FILE names a file, the certificates
// in it as well, as OpenSSL's own tools do: a private certificate authority (a company's, or a
// test's) works without replacing the system's.

#include <curl/curl.h>

namespace kestrelyn::tls {

// Makes the handle's connections trust SSL_CERT_FILE on top of what they already trust. Read at
// each connection; a missing or unreadable file adds nothing.
void trust_environment_certificates(CURL* handle);

}  // namespace kestrelyn::tls
