/*
 * Maps each request to a handler by exact path or by a pattern whose last segment is captured,
 * checks it and runs it. exact_ holds routes per full path and patterns_ per prefix, with one
 * route per method. serve answers an unknown path with 404, a bad bearer token with 401 and a
 * missing method with 405 plus an Allow list, then stores the capture on the request and runs the
 * handler under the route's activity guard.
 */
#include "daemon/runtime/router.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/backend_host/activity.hpp"
#include "core/backend_host/auth.hpp"

namespace kestrelyn::runtime {

namespace {

// ASCII-only case folding, enough for header names; bytes outside A-Z compare unchanged.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Sending happens inside the handler's run, so the response is fully written before serve releases
// the route's activity guard.
boost::asio::awaitable<void> run_unary(Router::UnaryHandler handler, HttpExchange& exchange) {
  auto answering = handler(exchange.request(), exchange.token());
  auto response = co_await std::move(answering);
  auto sending = exchange.respond(std::move(response));
  co_await std::move(sending);
}

std::optional<backend_host::ActivityGuard> activity_guard(RouteActivity activity) {
  switch (activity) {
    case RouteActivity::None: return std::nullopt;
    case RouteActivity::Request: return backend_host::request_activity();
    case RouteActivity::Session: return backend_host::session_activity();
  }
  return std::nullopt;
}

// Method comparison is exact and case-sensitive; add keeps at most one route per method.
const Router::Route* route_with_method(const std::vector<Router::Route>& routes, std::string_view method) {
  auto found = std::find_if(routes.begin(), routes.end(), [&](const Router::Route& r) { return r.method == method; });
  return found == routes.end() ? nullptr : &*found;
}

std::string allowed_methods(const std::vector<Router::Route>& routes) {
  std::string allow;
  for (const auto& route : routes) {
    if (!allow.empty()) allow += ", ";
    allow += route.method;
  }
  return allow;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& header : headers)
    if (equal_ignoring_case(header.name, name)) return std::string_view(header.value);
  return std::nullopt;
}

HttpResponse HttpResponse::empty(unsigned status) { return HttpResponse{status, {}, {}}; }

HttpResponse HttpResponse::json(unsigned status, std::string body) {
  return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

Router::Router(std::string bearer_token) : bearer_token_(std::move(bearer_token)) {}

void Router::add_unary(std::string method, std::string path, RouteActivity activity,
                       UnaryHandler handler, AnyThread any_thread) {
  add(std::move(method), std::move(path), activity,
      [handler = std::move(handler)](HttpExchange& exchange) { return run_unary(handler, exchange); },
      std::move(any_thread));
}

void Router::add_exchange(std::string method, std::string path, RouteActivity activity,
                          ExchangeHandler handler) {
  add(std::move(method), std::move(path), activity, std::move(handler));
}

void Router::add(std::string method, std::string path, RouteActivity activity,
                 ExchangeHandler handler, AnyThread any_thread) {
  std::vector<Route>* routes = nullptr;
  // A path is a pattern when its last segment starts with '{' and ends with '}': "/hosts/{id}" is
  // filed under prefix "/hosts/".
  auto slash = path.rfind('/');
  bool pattern = slash != std::string::npos && path.size() > slash + 2 && path[slash + 1] == '{' &&
                 path.back() == '}';
  if (pattern) {
    auto prefix = path.substr(0, slash + 1);
    auto found = std::find_if(patterns_.begin(), patterns_.end(),
                              [&](const auto& entry) { return entry.first == prefix; });
    // Prefixes keep the order they were first added, and routes_for takes the first one that
    // matches.
    if (found == patterns_.end()) found = patterns_.insert(patterns_.end(), {prefix, {}});
    routes = &found->second;
  } else {
    routes = &exact_[path];
  }
  // A second route for the same path and method aborts the process at setup instead of shadowing
  // the first.
  for (const auto& route : *routes) {
    if (route.method == method) {
      std::fprintf(stderr, "route %s %s added twice\n", method.c_str(), path.c_str());
      std::abort();
    }
  }
  routes->push_back(Route{std::move(method), activity, std::move(handler), std::move(any_thread)});
}

std::pair<const std::vector<Router::Route>*, std::optional<std::string>> Router::routes_for(
    std::string_view path) const {
  // Exact paths win over patterns; a pattern matches one non-empty segment only, so "/hosts/abc"
  // captures "abc" while "/hosts/" and "/hosts/a/b" do not match.
  if (auto found = exact_.find(std::string(path)); found != exact_.end()) return {&found->second, {}};
  for (const auto& [prefix, routes] : patterns_) {
    if (!path.starts_with(prefix)) continue;
    auto segment = path.substr(prefix.size());
    if (segment.empty() || segment.find('/') != std::string_view::npos) continue;
    return {&routes, std::string(segment)};
  }
  return {nullptr, {}};
}

std::optional<unsigned> Router::refusal(const HttpRequest& request) const {
  // An unknown path is answered before the token is looked at.
  if (routes_for(request.path).first == nullptr) return 404;
  if (!backend_host::authorize_bearer(request.header("Authorization"), bearer_token_)) return 401;
  return std::nullopt;
}

bool Router::serves_anywhere(const HttpRequest& request) const {
  auto [routes, capture] = routes_for(request.path);
  if (routes == nullptr) return true;
  const auto* route = route_with_method(*routes, request.method);
  if (route == nullptr) return true;
  // A route serves anywhere only if it has an any_thread predicate that accepts the request and
  // its capture, an absent capture passed as empty; unknown paths and methods return true above,
  // since they only get a refusal.
  return route->any_thread && route->any_thread(request, capture.value_or(""));
}

boost::asio::awaitable<void> serve(std::shared_ptr<const Router> router, HttpExchange& exchange) {
  auto& request = exchange.request();
  if (auto refused = router->refusal(request)) {
    auto refusal = exchange.respond(HttpResponse::empty(*refused));
    co_await std::move(refusal);
    co_return;
  }
  auto [routes, capture] = router->routes_for(request.path);
  const auto* route = route_with_method(*routes, request.method);
  if (route == nullptr) {
    auto refusal = HttpResponse::empty(405);
    refusal.headers.push_back({"Allow", allowed_methods(*routes)});
    auto sending = exchange.respond(std::move(refusal));
    co_await std::move(sending);
    co_return;
  }
  // The capture is set only after every check has passed, so a refused request never carries one.
  request.capture = std::move(capture);
  // Held until the handler has produced its whole answer, streamed or not.
  auto guard = activity_guard(route->activity);
  auto handling = route->handler(exchange);
  co_await std::move(handling);
}

}  // namespace kestrelyn::runtime
