/*
 * Runs libcurl's global initialisation at most once per process, whatever the thread.
 */
#include "core/tls/curl_global.hpp"

#include <mutex>

#include <curl/curl.h>

namespace kestrelyn::tls {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace kestrelyn::tls
