/*
 * Answers a remote-digest query with one HEAD request for the manifest, performed with libcurl on
 * a blocking worker. lookup_digest first builds the authorization: a bearer pull token from
 * public_registry_token for the public registry, otherwise Basic credentials when any are given.
 * send then hands the exchange to run_blocking, perform follows redirects itself over
 * perform_once, and the curl callbacks fill an Answer with lower-cased header names and a capped
 * body. Cancellation crosses threads through a shared atomic flag that the token's callback sets
 * and the progress callback polls. Every non-2xx answer becomes a RegistryError through
 * response_error.
 */
#include "core/image_upgrade/registry_client.hpp"
#include "base/text/ascii.hpp"

#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text/base64.hpp"
#include "core/async/blocking.hpp"
#include "core/image/registry_auth.hpp"
#include "core/tls/curl_global.hpp"
#include "core/tls/environment_trust.hpp"

namespace kestrelyn::image_upgrade {

namespace {

// Token answers and error bodies are small; anything past this is cut.
constexpr std::size_t kMaxBody = 1024 * 1024;

// Allows tab and the printable range 0x20 to 0x7e only. Header values carrying control or
// non-ASCII bytes are therefore rejected as digests and Retry-After values.
bool visible_ascii(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

struct Answer {
  unsigned status{0};
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  // Returns the first header with that name; callers must pass the name lower-cased, because
  // on_header stores names that way.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

// Shared by the three curl callbacks through their user pointer. It lives on perform_once's stack
// for the length of curl_easy_perform.
struct Transfer {
  Answer answer;
  bool read_body{false};
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// curl calls this once per header line, status lines included. A new "HTTP/" line clears the list,
// so only the headers of the last response in the transfer remain. Returning the full size tells
// curl the line was consumed; any other value would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->answer.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  transfer->answer.headers.emplace_back(text::lower_ascii(line.substr(0, colon)), std::string(value));
  return line.size();
}

// Always reports every byte as consumed so the transfer goes on. Bytes of an unread body, or past
// kMaxBody, are dropped instead of failing the request.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!transfer->read_body) return n;
  // The min keeps the subtraction from wrapping. With a body 10 bytes short of kMaxBody, room is
  // 10 and the rest of the chunk is discarded.
  const std::size_t room = kMaxBody - std::min(kMaxBody, transfer->answer.body.size());
  transfer->answer.body.append(data, std::min(n, room));
  return n;
}

// A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK, which perform_once reports
// as "request cancelled".
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

enum class Verb { Get, Head };

struct Exchange {
  Verb verb{Verb::Get};
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> authorization;
  bool read_body{false};
};

std::expected<Answer, RegistryError> perform_once(CURL* h, const Exchange& exchange, long timeout_ms,
                                                  const std::shared_ptr<std::atomic<bool>>& cancelled) {
  // The reset clears every option set for a previous hop on the same handle, for example NOBODY,
  // before this hop sets its own.
  curl_easy_reset(h);
  Transfer transfer;
  transfer.read_body = exchange.read_body;
  transfer.cancelled = cancelled;
  // curl writes its detailed message here. When it stays empty, the generic curl_easy_strerror
  // text is used instead.
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* list = nullptr;
  for (const auto& header : exchange.headers) list = curl_slist_append(list, header.c_str());
  if (exchange.authorization) list = curl_slist_append(list, ("Authorization: " + *exchange.authorization).c_str());
  // Owns the header list, so it is freed on every return path after the transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  if (exchange.verb == Verb::Head) {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Kestrelyn");
  // Redirects are followed by hand, so the Authorization header can be dropped at an origin
  // change; curl must not follow any on its own.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Restricts the URL to http and https, matching the origin rule applied to redirect targets.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Stops curl from using signals for its timeouts, which matters because the transfer runs on a
  // worker thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  tls::trust_environment_certificates(h);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(RegistryError::http("request cancelled"));
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return std::unexpected(RegistryError::http("error sending request: " + text));
  }
  // The response code is read only after a transfer that succeeded at the curl level; a 404 or 429
  // still arrives here as an Answer.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  transfer.answer.status = static_cast<unsigned>(status);
  return std::move(transfer.answer);
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Follows redirects itself: the same origin keeps the Authorization header, another origin
// never sees it.
std::expected<Answer, RegistryError> perform(Exchange exchange, RegistryClientOptions options,
                                             std::shared_ptr<std::atomic<bool>> cancelled) {
  tls::init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(RegistryError::http("cannot start an HTTP transfer"));
  // redirects counts the hops already followed. With max_redirects 5, five redirects are followed
  // and a sixth Location answer fails with "too many redirects (5)".
  for (int redirects = 0;; ++redirects) {
    auto answer = perform_once(handle.get(), exchange, static_cast<long>(options.timeout.count()), cancelled);
    if (!answer) return answer;
    auto location = answer->header("location");
    // A 3xx answer without a Location header, like any other status, is returned unchanged.
    if (!is_redirect(answer->status) || !location) return answer;
    if (redirects >= options.max_redirects) {
      return std::unexpected(RegistryError::http(fmt::format("too many redirects ({})", redirects)));
    }
    auto base = boost::urls::parse_uri(exchange.url);
    auto target = boost::urls::parse_uri_reference(*location);
    if (!base || !target) return std::unexpected(RegistryError::http("invalid redirect location"));
    boost::urls::url next;
    if (auto resolved = boost::urls::resolve(*base, *target, next); !resolved) {
      return std::unexpected(RegistryError::http("invalid redirect location"));
    }
    next.remove_fragment();
    const std::string next_text(next.buffer());
    auto from = origin_of(exchange.url);
    auto to = origin_of(next_text);
    // A target that is not http(s), or that has no host, ends the exchange rather than being
    // followed.
    if (!to) return std::unexpected(RegistryError::http("redirect to a scheme other than http or https"));
    // Once dropped, the Authorization stays dropped even if a later hop returns to the first
    // origin. Other headers, such as Accept, are kept.
    if (!from || !(*from == *to)) exchange.authorization.reset();
    exchange.url = next_text;
  }
}

boost::asio::awaitable<std::expected<Answer, RegistryError>> send(Exchange exchange, RegistryClientOptions options,
                                                                  async::CancellationToken token) {
  // The token's callback only sets the flag. The registration stays alive until this coroutine
  // ends, so a cancel during the blocking work still reaches on_progress.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto registration = token.on_cancel([cancelled] { cancelled->store(true); });
  auto work = [exchange = std::move(exchange), options = std::move(options), cancelled]() mutable {
    return perform(std::move(exchange), std::move(options), std::move(cancelled));
  };
  tls::init_curl_once();
  auto answer = co_await async::run_blocking(std::move(work));
  co_return answer;
}

bool success(unsigned status) { return status >= 200 && status < 300; }

std::string password_of(const ipc::RegistryCredentialParams& credentials) {
  // Uses the password engine_auth_config decodes from the stored credential, falling back to the
  // raw credential text when there is none.
  return image::progress::engine_auth_config(credentials).password.value_or(credentials.credential);
}

boost::asio::awaitable<std::expected<std::string, RegistryError>> public_registry_token(
    std::string repository, std::optional<ipc::RegistryCredentialParams> credentials, RegistryClientOptions options,
    async::CancellationToken token) {
  auto url = token_request_url(options.token_url, repository);
  if (!url) co_return std::unexpected(std::move(url).error());
  Exchange exchange;
  exchange.url = std::move(*url);
  exchange.read_body = true;
  // Without credentials the token is requested anonymously.
  if (credentials) exchange.authorization = basic_authorization(*credentials);
  auto answer = co_await send(std::move(exchange), std::move(options), std::move(token));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  if (!success(answer->status)) {
    co_return std::unexpected(response_error("Token request", answer->status, answer->header("retry-after"), answer->body));
  }
  // Parsing without exceptions yields a discarded value for bad JSON, so malformed text becomes a
  // decoding error instead of a throw.
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    co_return std::unexpected(RegistryError::http("error decoding response body: the token answer is not a JSON object"));
  }
  auto found = body.find("token");
  if (found == body.end() || !found->is_string()) {
    co_return std::unexpected(RegistryError::http("error decoding response body: missing field `token`"));
  }
  co_return found->get<std::string>();
}

boost::asio::awaitable<std::expected<std::string, RegistryError>> lookup_digest(
    ImageReference image, std::optional<ipc::RegistryCredentialParams> credentials, RegistryClientOptions options,
    async::CancellationToken token) {
  // Only the public registry itself gets the token exchange, so no other registry's
  // credentials are ever sent to the public token service.
  const bool public_registry = image.registry == kPublicApiHost || image.registry == kPublicDomain;
  const std::string base = public_registry ? "https://" + std::string(kPublicApiHost) : image.registry;

  std::optional<std::string> authorization;
  if (public_registry) {
    auto pull_token = co_await public_registry_token(image.repository, credentials, options, token);
    if (!pull_token) co_return std::unexpected(std::move(pull_token).error());
    authorization = "Bearer " + *pull_token;
  } else if (credentials) {
    authorization = basic_authorization(*credentials);
  }

  auto url = manifest_url(base, image.repository, image.reference);
  if (!url) co_return std::unexpected(std::move(url).error());
  Exchange exchange;
  exchange.verb = Verb::Head;
  exchange.url = std::move(*url);
  exchange.headers.push_back("Accept: " + std::string(kManifestAccept));
  exchange.authorization = std::move(authorization);
  auto answer = co_await send(std::move(exchange), std::move(options), std::move(token));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  if (!success(answer->status)) {
    // A HEAD answer has no body, so the error text carries only the status.
    co_return std::unexpected(response_error("Registry", answer->status, answer->header("retry-after"), {}));
  }
  auto digest = answer->header("docker-content-digest");
  // A missing digest header and one with control or non-ASCII bytes are reported alike.
  if (!digest || !visible_ascii(*digest)) {
    co_return std::unexpected(RegistryError::message("Missing Docker-Content-Digest header"));
  }
  co_return *digest;
}

}  // namespace

std::string describe(const RegistryError& error) {
  switch (error.kind) {
    case RegistryErrorKind::RateLimited: return "rate limited";
    case RegistryErrorKind::Message:
    case RegistryErrorKind::Http: return error.text;
  }
  return error.text;
}

boost::asio::awaitable<std::expected<std::string, RegistryError>> RegistryClient::get_remote_digest(
    ImageReference image, std::optional<ipc::RegistryCredentialParams> credentials,
    async::CancellationToken token) const {
  return lookup_digest(std::move(image), std::move(credentials), options_, std::move(token));
}

std::expected<std::string, RegistryError> manifest_url(std::string_view base, std::string_view repository,
                                                       std::string_view reference) {
  auto parsed = boost::urls::parse_absolute_uri(base);
  // origin_of also requires an http(s) scheme and a non-empty host.
  if (!parsed || !origin_of(base)) {
    return std::unexpected(RegistryError::http("builder error: invalid registry address " + std::string(base)));
  }
  boost::urls::url url(*parsed);
  url.set_path_absolute(true);
  auto segments = url.segments();
  // A trailing empty segment is removed, so a base ending in '/' does not produce "//v2".
  if (!segments.empty() && segments.back().empty()) segments.pop_back();
  segments.push_back("v2");
  std::size_t start = 0;
  while (true) {
    auto slash = repository.find('/', start);
    segments.push_back(repository.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  segments.push_back("manifests");
  segments.push_back(reference);
  return std::string(url.buffer());
}

std::expected<std::string, RegistryError> token_request_url(std::string_view token_url, std::string_view repository) {
  auto parsed = boost::urls::parse_absolute_uri(token_url);
  if (!parsed) return std::unexpected(RegistryError::http("builder error: invalid token service address"));
  boost::urls::url url(*parsed);
  auto params = url.params();
  params.append({"service", kPublicTokenService});
  params.append({"scope", "repository:" + std::string(repository) + ":pull"});
  return std::string(url.buffer());
}

// Examples: " +120 " gives 120; "-5", "1.5", an HTTP date and a count too large for 64 bits all
// give none.
std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> value) {
  if (!value || !visible_ascii(*value)) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return seconds;
}

RegistryError response_error(std::string_view label, unsigned status, std::optional<std::string_view> retry_after,
                             std::string_view body) {
  // 503 counts as a rate limit along with 429, and the body is dropped for both.
  if (status == 429 || status == 503) return RegistryError::rate_limited(parse_retry_after(retry_after));
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string reason_text(reason.data(), reason.size());
  // obsolete_reason returns "<unknown-status>" for codes it does not know; that is replaced by
  // "<unknown status code>".
  if (reason_text == "<unknown-status>") reason_text = "<unknown status code>";
  return RegistryError::message(fmt::format("{} returned {} {}: {}", label, status, reason_text, body));
}

std::string basic_authorization(const ipc::RegistryCredentialParams& credentials) {
  // The "username:password" pair is base64-encoded as a whole.
  return "Basic " + base::text::base64_encode(credentials.username + ":" + password_of(credentials));
}

}  // namespace kestrelyn::image_upgrade
