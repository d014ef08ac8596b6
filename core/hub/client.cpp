/*
 * Performs the registry's GET requests with libcurl on the blocking pool. get builds the URL with
 * request_url, links the cancellation token to a shared atomic flag and hands perform its own copy
 * of the options. perform drives one easy handle whose three callbacks share a Transfer record:
 * headers keep Content-Type and Retry-After, the body callback keeps bytes only from a 200 and
 * within max_body, and the progress callback aborts once the flag is set. The final status picks
 * the outcome, and a 200 body becomes UTF-8 through body_text.
 */
#include "core/hub/client.hpp"
#include "base/text/ascii.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <iconv.h>

#include <boost/url/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include "core/async/blocking.hpp"
#include "core/tls/curl_global.hpp"
#include "core/tls/environment_trust.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::hub::client {

namespace {

// The charset parameter of a Content-Type value, lower-cased, unquoted.
std::optional<std::string> charset_of(std::string_view content_type) {
  // Each pass looks at the text after one ';' up to the next, and the first parameter named
  // charset, in any case, wins. Example: application/json; Charset="UTF-8" gives "utf-8".
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    auto rest = content_type.substr(at + 1);
    auto next = rest.find(';');
    auto param = text::trim_ascii_space(rest.substr(0, next));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && text::lower_ascii(text::trim_ascii_space(param.substr(0, eq))) == "charset") {
      auto value = text::trim_ascii_space(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return text::lower_ascii(value);
    }
    // next is an offset inside rest, which begins at at + 1, so the following ';' sits at at + 1 +
    // next in the whole string.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return std::nullopt;
}

// Converts with iconv, one U+FFFD for each byte it cannot read; nothing when iconv does not
// know the charset.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  // Input is in charset and output is UTF-8. An unknown charset makes iconv_open fail, and the
  // caller then falls back to lossy UTF-8.
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // A 4096-byte output window is reused: each iconv call fills it and its filled part is appended.
  // E2BIG then just means another round with the window empty again.
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t done = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    // Any result other than (size_t)-1 means iconv consumed all the input.
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An invalid or truncated sequence: replace one byte and go on.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    // Resets the converter's shift state after a byte is skipped, so the next call starts clean in
    // stateful charsets.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

struct Transfer {
  // Set from the options before the transfer; on_body refuses any chunk that would push body past
  // it.
  std::size_t max_body{0};
  std::string body;
  std::string content_type;
  // Kept verbatim apart from the line end; perform checks its characters before parsing it.
  std::optional<std::string> retry_after;
  bool body_too_large{false};
  bool refused_body{false};  // a non-200 answer: its body is not read
  // Lets on_body ask the handle for the status of the answer that is arriving.
  CURL* handle{nullptr};
  // Shared with the cancel callback registered in get, which may set it from another thread, so it
  // is atomic.
  std::shared_ptr<std::atomic<bool>> cancelled;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // A new status line starts the headers of the next answer (after a redirect).
  if (line.starts_with("HTTP/")) {
    transfer->content_type.clear();
    transfer->retry_after.reset();
    return line.size();
  }
  auto colon = line.find(':');
  // Every path returns the full length, because libcurl treats any other count as an error. Lines
  // without a colon, such as the blank line that ends the headers, are simply ignored.
  if (colon == std::string_view::npos) return line.size();
  auto name = text::lower_ascii(text::trim_ascii_space(line.substr(0, colon)));
  // Only the line end is cut from the value: its own characters are checked later.
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  if (name == "content-type") transfer->content_type = std::string(text::trim_ascii_space(value));
  // A repeated header replaces the earlier value, so the last one of the final answer is used.
  if (name == "retry-after") transfer->retry_after = std::string(value);
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
  // Returning 0 makes libcurl stop with a write error. refused_body lets perform tell this
  // deliberate stop from a real failure and judge the answer by its status instead.
  if (status != 200) {
    transfer->refused_body = true;
    return 0;
  }
  const std::size_t n = size * count;
  // Example: with max_body at 16 MiB and 10 bytes short of it already received, a 20-byte chunk is
  // refused whole, and the transfer stops with body_too_large set.
  if (transfer->body.size() + n > transfer->max_body) {
    transfer->body_too_large = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // libcurl calls this during the transfer; a nonzero return aborts it, and perform turns the
  // aborted transfer into an error.
  return transfer->cancelled->load() ? 1 : 0;
}

// A Retry-After we may read: visible ASCII and tabs only.
bool readable_header(std::string_view value) {
  for (unsigned char c : value) {
    // A control byte other than tab, or any byte above 0x7e, rejects the whole value, and the 429
    // then carries no wait time.
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::expected<std::string, HubError> perform(std::string url, HubClientOptions options,
                                             std::shared_ptr<std::atomic<bool>> cancelled) {
  tls::init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(HubError::network("cannot start an HTTP transfer"));
  Transfer transfer;
  transfer.max_body = options.max_body;
  transfer.handle = handle.get();
  transfer.cancelled = std::move(cancelled);
  // libcurl writes its detailed message here; when it stays empty, the generic text for the result
  // code is used instead.
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Kestrelyn");
  // Redirects are followed for up to 10 hops, over http or https only, so on_header may see
  // several header blocks.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An empty string asks libcurl to offer every encoding it supports and to decode the body before
  // on_body sees it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps libcurl from using signals, since this runs on a pool thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress must be switched on, or on_progress is never called and cancellation never reaches
  // the transfer.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  tls::trust_environment_certificates(h);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);

  // A stop caused by refused_body is expected, so a non-200 answer is judged by its status below.
  // A failure after a 200 means the body was cut short, for example by the size limit.
  if (code != CURLE_OK && !transfer.refused_body) {
    if (status == 200) {
      if (transfer.body_too_large) {
        message = "the body exceeds " + std::to_string(options.max_body) + " bytes";
      }
      return std::unexpected(HubError::invalid_response("decode body: " + message));
    }
    return std::unexpected(HubError::network(std::move(message)));
  }
  // Only a 200 can carry a non-empty body here, since on_body keeps bytes of a 200 alone.
  if (status == 200) return body_text(transfer.body, transfer.content_type);
  if (status == 429) {
    std::optional<std::uint64_t> seconds;
    if (transfer.retry_after && readable_header(*transfer.retry_after)) {
      seconds = parse_retry_after(*transfer.retry_after);
    }
    return std::unexpected(HubError::rate_limited(seconds));
  }
  if (status == 404) return std::unexpected(HubError::not_found());
  return std::unexpected(HubError::unexpected_status(static_cast<unsigned>(status)));
}

}  // namespace

HubClient::HubClient(std::string base_url, HubClientOptions options)
    : base_url_(std::move(base_url)), options_(options) {}

HubClient HubClient::from_environment(HubClientOptions options) {
  // The variable is read at each call, so a change affects the next procedure. A value that is not
  // valid UTF-8 is ignored in favour of the built-in address.
  const char* value = std::getenv(std::string(kBaseUrlVariable).c_str());
  if (value != nullptr && !base::text::utf8_error(value)) return HubClient(value, options);
  return HubClient(std::string(kDefaultBaseUrl), options);
}

std::expected<std::string, HubError> request_url(std::string_view base_url, std::string_view path,
                                                 const QueryPairs& query) {
  auto parsed = boost::urls::parse_uri(base_url);
  if (!parsed) {
    return std::unexpected(HubError::network("builder error: " + std::string(base_url) + ": " +
                                             parsed.error().message()));
  }
  boost::urls::url url(*parsed);
  // The path is joined to the base path with no slash added or removed. Example: base path "/v2"
  // and path "/search/repositories/" give "/v2/search/repositories/".
  std::string full_path(url.encoded_path());
  full_path += path;
  url.set_encoded_path(full_path);
  // Form encoding: a space is "+", so a "+" of the text itself must travel as "%2B".
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  auto params = url.encoded_params();
  for (const auto& [key, value] : query) {
    // Only unreserved characters stay as they are. Example: the query text "a+b c" travels as
    // "a%2Bb+c".
    const auto encoded_key = boost::urls::encode(key, boost::urls::unreserved_chars, form);
    const auto encoded_value = boost::urls::encode(value, boost::urls::unreserved_chars, form);
    params.append({boost::urls::pct_string_view(encoded_key),
                   boost::urls::pct_string_view(encoded_value)});
  }
  return std::string(url.buffer());
}

std::string body_text(std::string_view bytes, std::string_view content_type) {
  auto charset = charset_of(content_type);
  // Both spellings of UTF-8 skip iconv. An unknown charset, or none at all, also ends in
  // utf8_lossy.
  if (charset && *charset != "utf-8" && *charset != "utf8") {
    if (auto converted = convert_to_utf8(bytes, *charset)) return std::move(*converted);
  }
  return base::text::utf8_lossy(bytes);
}

boost::asio::awaitable<std::expected<std::string, HubError>> HubClient::get(
    std::string path, QueryPairs query, async::CancellationToken token) const {
  auto url = request_url(base_url_, path, query);
  if (!url) co_return std::unexpected(std::move(url).error());
  // The cancel callback and the work lambda each hold a copy of this pointer, so the flag stays
  // alive for as long as either may touch it.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto registration = token.on_cancel([cancelled] { cancelled->store(true); });
  auto work = [url = std::move(*url), options = options_, cancelled]() mutable {
    return perform(std::move(url), options, std::move(cancelled));
  };
  tls::init_curl_once();
  // perform blocks, so it runs on the blocking pool. registration stays alive across the await,
  // which keeps the token linked to the flag for the whole transfer.
  auto answered = co_await async::run_blocking(std::move(work));
  co_return answered;
}

}  // namespace kestrelyn::hub::client
