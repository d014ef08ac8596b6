/*
 * Sends read-only GET requests to a Kubernetes API server. The public functions build a URL from
 * percent-encoded path segments and query pairs. fetch_text then runs a libcurl transfer on a
 * blocking worker, and the client's cancellation token reaches that worker through a shared atomic
 * flag that the progress callback polls. perform sets up TLS, authentication and limits, and
 * collects the body up to a cap. It sorts each outcome into cancellation, an oversized body, a
 * transport failure, a non-2xx API error, or the body itself. fetch_json then parses that body
 * with a nesting guard and accepts only a JSON object.
 */
#include "core/k8s/client.hpp"

#include <atomic>
#include <mutex>

#include <curl/curl.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/async/blocking.hpp"
#include "core/tls/curl_global.hpp"
#include "core/tls/environment_trust.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::k8s {

namespace asio = boost::asio;

namespace {

// Depth limit for parse_answer's guard; its error text spells out 128, so the two must change
// together.
constexpr int kMaxNesting = 128;

// Only letters, digits and "-._~" pass unencoded, so a name such as "a/b" stays one segment,
// "a%2Fb", and cannot reach another path.
std::string encode_segment(const std::string& segment) {
  return boost::urls::encode(segment, boost::urls::unreserved_chars);
}

// State shared by the write and progress callbacks of one transfer; it lives on perform's stack
// for the whole curl_easy_perform call.
struct Transfer {
  std::size_t max_body{0};
  std::string body;
  bool body_too_large{false};
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// Returning fewer bytes than given makes libcurl abort with a write error. body_too_large lets
// perform tell that abort apart from a network failure. Example: max_body 10 with 8 bytes held,
// and a 4-byte chunk gives 12 > 10 and stops; a body of exactly 10 bytes is accepted.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer->body.size() + n > transfer->max_body) {
    transfer->body_too_large = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

// A nonzero return aborts the transfer. libcurl also calls this while no data is arriving, so
// cancellation is noticed during a silent wait too.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

// Reason used when the answer body names none; any other code reads e.g. "HTTP 418".
std::string status_text(long status) {
  switch (status) {
    case 400: return "BadRequest";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 405: return "MethodNotAllowed";
    case 409: return "Conflict";
    case 410: return "Expired";
    case 422: return "Invalid";
    case 429: return "TooManyRequests";
    case 500: return "InternalError";
    case 503: return "ServiceUnavailable";
    case 504: return "Timeout";
    default: return "HTTP " + std::to_string(status);
  }
}

// The API's error answers are Status objects; anything else is quoted as it came, shortened.
KubeError api_error(long status, const std::string& body) {
  // Bad JSON comes back as a discarded value, not an exception; it is not an object, so the
  // plain-text path below handles it.
  auto parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  std::string reason = status_text(status);
  std::string message;
  if (parsed.is_object()) {
    // An empty "reason" string keeps the name derived from the status.
    if (auto found = parsed.find("reason"); found != parsed.end() && found->is_string() && !found->empty()) {
      reason = found->get<std::string>();
    }
    if (auto found = parsed.find("message"); found != parsed.end() && found->is_string()) {
      message = found->get<std::string>();
    }
  }
  if (message.empty()) {
    // Quotes at most 512 bytes of the body; text that utf8_error rejects is replaced by a fixed
    // sentence rather than passed on.
    message = body.substr(0, 512);
    if (base::text::utf8_error(message)) message = "the answer carried no readable message";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  }
  return KubeError::api(static_cast<unsigned>(status), std::move(reason), std::move(message));
}

// Owns the header list and frees it when perform returns; libcurl keeps only the pointer, so the
// list must outlive curl_easy_perform.
struct CurlSlist {
  curl_slist* list{nullptr};
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// CURL_BLOB_COPY makes libcurl copy the bytes, so the source string need not outlive the setopt
// call.
void set_blob(CURL* handle, CURLoption option, const std::string& bytes) {
  curl_blob blob{const_cast<char*>(bytes.data()), bytes.size(), CURL_BLOB_COPY};
  curl_easy_setopt(handle, option, &blob);
}

// Runs synchronously on a worker thread. Every argument is taken by value, so nothing points into
// the awaiting coroutine's frame.
std::expected<std::string, KubeError> perform(std::string url, std::shared_ptr<const ClusterConnection> connection,
                                              ClientTimeouts timeouts, std::size_t max_body,
                                              std::shared_ptr<std::atomic<bool>> cancelled) {
  tls::init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(KubeError::transport("cannot start an HTTP transfer"));
  Transfer transfer;
  transfer.max_body = max_body;
  transfer.cancelled = std::move(cancelled);
  // libcurl writes a detailed message here during the transfer; it stays empty when none is given.
  char error_text[CURL_ERROR_SIZE] = {};
  CurlSlist headers;
  headers.add("Accept: application/json");
  // A bearer token takes precedence: basic credentials below are set only when no token exists.
  if (connection->token) headers.add("Authorization: Bearer " + *connection->token);

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "kestrelyn");
  // Only HTTP and HTTPS, and redirects are not followed, so a 3xx answer reaches the status check
  // below and becomes an API error.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty string accepts every encoding libcurl supports and decodes the body, so max_body
  // counts decoded bytes.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // No signals are used for timeouts, which libcurl needs when it runs off the main thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  // libcurl has no per-read limit: a transfer that moves no byte for the read limit is dropped.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // With the default 295 s, the transfer is dropped once it averages under 1 byte per second for
  // 295 s.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.read.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress callbacks are off by default; without this line cancellation would never be polled.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // A cluster that names its own authority trusts only that one, as kubectl does.
  if (connection->ca_pem) {
    // The authority's PEM is handed over from memory; no file is written.
    set_blob(h, CURLOPT_CAINFO_BLOB, *connection->ca_pem);
  } else {
    tls::trust_environment_certificates(h);
  }
  // A client certificate is sent only when both the certificate and the key are present.
  if (connection->client_cert_pem && connection->client_key_pem) {
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    set_blob(h, CURLOPT_SSLCERT_BLOB, *connection->client_cert_pem);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    set_blob(h, CURLOPT_SSLKEY_BLOB, *connection->client_key_pem);
  }
  if (connection->insecure_skip_tls_verify) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (connection->proxy_url) curl_easy_setopt(h, CURLOPT_PROXY, connection->proxy_url->c_str());
  // A missing password becomes empty, so a user named "u" alone sends "u:".
  std::string credentials;
  if (!connection->token && connection->username) {
    credentials = *connection->username + ":" + connection->password.value_or("");
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERPWD, credentials.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  // Checked before the result code, so a cancelled transfer reports cancellation whether curl
  // aborted or finished.
  if (transfer.cancelled->load()) return std::unexpected(KubeError::cancelled());
  if (code != CURLE_OK) {
    // on_body's abort is reported as a decode error stating the cap, not as a network fault.
    if (transfer.body_too_large) {
      return std::unexpected(KubeError::decode("the answer exceeds " + std::to_string(max_body) + " bytes"));
    }
    std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(KubeError::transport(std::move(message)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Any answer outside 200–299 goes through api_error with whatever body was collected.
  if (status < 200 || status > 299) return std::unexpected(api_error(status, transfer.body));
  return std::move(transfer.body);
}

// The flag starts from the token's current state, so an already cancelled token stops the transfer
// at its first progress call. The registration is held in a local across the await, so it lasts
// while the transfer runs.
asio::awaitable<std::expected<std::string, KubeError>> fetch_text(std::string url,
                                                                 std::shared_ptr<const ClusterConnection> connection,
                                                                 ClientTimeouts timeouts, std::size_t max_body,
                                                                 async::CancellationToken token) {
  auto cancelled = std::make_shared<std::atomic<bool>>(token.is_cancelled());
  auto registration = token.on_cancel([cancelled] { cancelled->store(true); });
  auto work = [url = std::move(url), connection = std::move(connection), timeouts, max_body, cancelled]() mutable {
    return perform(std::move(url), std::move(connection), timeouts, max_body, std::move(cancelled));
  };
  tls::init_curl_once();
  auto fetched_op = async::run_blocking(std::move(work));
  auto fetched = co_await std::move(fetched_op);
  co_return fetched;
}

// The guard returns false once any value sits deeper than kMaxNesting, which discards the parse.
// too_deep keeps that case apart from a syntax error.
std::expected<Json, KubeError> parse_answer(const std::string& body) {
  bool too_deep = false;
  Json::parser_callback_t guard = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxNesting) too_deep = true;
    return !too_deep;
  };
  Json document = Json::parse(body, guard, /*allow_exceptions=*/false);
  if (too_deep) return std::unexpected(KubeError::decode("nesting deeper than 128 levels"));
  if (document.is_discarded()) {
    // Parses again with exceptions only to obtain the parser's error text, which the non-throwing
    // parse does not give.
    try {
      std::ignore = Json::parse(body);
    } catch (const Json::exception& error) {
      return std::unexpected(KubeError::decode(error.what()));
    }
    return std::unexpected(KubeError::decode("invalid JSON"));
  }
  // Arrays, strings, numbers and null at the top level are rejected.
  if (!document.is_object()) return std::unexpected(KubeError::decode("the answer is not a JSON object"));
  return document;
}

asio::awaitable<std::expected<Json, KubeError>> fetch_json(std::string url,
                                                          std::shared_ptr<const ClusterConnection> connection,
                                                          ClientTimeouts timeouts, async::CancellationToken token) {
  auto fetched_op = fetch_text(std::move(url), std::move(connection), timeouts, kMaxApiBody, std::move(token));
  auto fetched = co_await std::move(fetched_op);
  if (!fetched) co_return std::unexpected(std::move(fetched).error());
  co_return parse_answer(*fetched);
}

// Gives get an awaitable of the same type that fails without any network call.
asio::awaitable<std::expected<Json, KubeError>> refuse(KubeError error) { co_return std::unexpected(std::move(error)); }

}  // namespace

// Example: group "apps", version "v1", namespace "ns", plural "deployments", name "web" gives
// "/apis/apps/v1/namespaces/ns/deployments/web"; an empty group gives "/api/v1/...".
std::string resource_path(const ResourceRef& resource, const std::optional<std::string>& namespace_name,
                          const std::optional<std::string>& name, const std::optional<std::string>& subresource) {
  std::string path = resource.group.empty() ? "/api/" + encode_segment(resource.version)
                                            : "/apis/" + encode_segment(resource.group) + "/" +
                                                  encode_segment(resource.version);
  if (namespace_name) path += "/namespaces/" + encode_segment(*namespace_name);
  path += "/" + encode_segment(resource.plural);
  if (name) path += "/" + encode_segment(*name);
  if (subresource) path += "/" + encode_segment(*subresource);
  return path;
}

// Example: [("metadata.name", "a,b=c")] gives "metadata.name=a\,b\=c". Field names are copied
// unescaped.
std::string field_selector(const std::vector<std::pair<std::string, std::string>>& terms) {
  std::string out;
  for (const auto& [field, value] : terms) {
    if (!out.empty()) out += ',';
    out += field;
    out += '=';
    for (char c : value) {
      if (c == '\\' || c == ',' || c == '=') out += '\\';
      out += c;
    }
  }
  return out;
}

// The server is prepended as is, so the path must begin with '/'. With an empty query no '?' is
// added; a value "a=b" becomes "a%3Db".
std::string request_url(const std::string& server, const std::string& path, const QueryPairs& query) {
  std::string url = server + path;
  char separator = '?';
  for (const auto& [key, value] : query) {
    url += separator;
    url += boost::urls::encode(key, boost::urls::unreserved_chars);
    url += '=';
    url += boost::urls::encode(value, boost::urls::unreserved_chars);
    separator = '&';
  }
  return url;
}

// The connection moves into a shared const object, so every transfer can hold it past the client's
// lifetime.
KubeClient::KubeClient(ClusterConnection connection, async::CancellationToken token, ClientTimeouts timeouts)
    : connection_(std::make_shared<const ClusterConnection>(std::move(connection))),
      token_(std::move(token)),
      timeouts_(timeouts) {}

// Not a coroutine itself. The returned awaitable owns copies of the URL, the connection pointer
// and the token, so this client need not outlive it.
asio::awaitable<std::expected<std::string, KubeError>> KubeClient::get_text(std::string path, QueryPairs query,
                                                                           std::size_t max_body) const {
  return fetch_text(request_url(connection_->server, path, query), connection_, timeouts_, max_body, token_);
}

asio::awaitable<std::expected<Json, KubeError>> KubeClient::get_json(std::string path, QueryPairs query) const {
  return fetch_json(request_url(connection_->server, path, query), connection_, timeouts_, token_);
}

// Selectors are passed through unchanged; build a field selector with field_selector so that
// values are escaped.
asio::awaitable<std::expected<Json, KubeError>> KubeClient::list(ResourceRef resource,
                                                                 std::optional<std::string> namespace_name,
                                                                 ListOptions options) const {
  QueryPairs query;
  if (options.label_selector) query.emplace_back("labelSelector", *options.label_selector);
  if (options.field_selector) query.emplace_back("fieldSelector", *options.field_selector);
  return get_json(resource_path(resource, namespace_name), std::move(query));
}

asio::awaitable<std::expected<Json, KubeError>> KubeClient::get(ResourceRef resource,
                                                                std::optional<std::string> namespace_name,
                                                                std::string name) const {
  // An empty name would address the whole collection instead of one object.
  if (name.empty()) return refuse(KubeError::invalid_request("resource name may not be empty"));
  return get_json(resource_path(resource, namespace_name, name), {});
}

}  // namespace kestrelyn::k8s
