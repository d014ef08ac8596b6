#pragma once
// libcurl's global set-up, done once per process. Call it on the thread that hands a transfer
// to the blocking pool: OpenSSL's state made first on a pool thread is never released at exit.

namespace kestrelyn::tls {

void init_curl_once();

}  // namespace kestrelyn::tls
