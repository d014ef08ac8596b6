/*
 * Translates the IPC network parameters into Docker Engine API requests and reshapes the engine's
 * JSON answers into the records the network procedures return. The request builders produce path,
 * query and JSON body; fetch_json and perform send them through the engine client and convert its
 * failures with docker::to_core_error. list, inspect and create pass answers through
 * engine::engine_object with fixed key lists, while remove, connect and disconnect report only
 * success or failure. The body helpers keep one rule: optional members are written only when set,
 * and maps become JSON objects of string values.
 */
#include "core/network/network.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/engine/engine_object.hpp"

namespace kestrelyn::network {

namespace asio = boost::asio;
using docker::Request;
using error::CoreError;

namespace {

// An absent map becomes an empty object, not null, so "Options" and "Labels" are always objects in
// the create body.
ipc::Json string_map(const std::optional<std::map<std::string, std::string>>& map) {
  ipc::Json out = ipc::Json::object();
  if (map) {
    for (const auto& [key, value] : *map) out[key] = value;
  }
  return out;
}

// Unset optionals leave the key out entirely instead of writing null.
template <class T>
void put(ipc::Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Unlike string_map alone, an absent map here omits the key rather than writing {}.
void put_map(ipc::Json& object, const char* key, const std::optional<std::map<std::string, std::string>>& map) {
  if (map) object[key] = string_map(map);
}

// Without ipam the engine gets {}; with ipam, "Driver", "Config" and "Options" appear only when
// set.
ipc::Json ipam_body(const std::optional<ipc::IpamConfig>& ipam) {
  ipc::Json body = ipc::Json::object();
  if (!ipam) return body;
  put(body, "Driver", ipam->driver);
  if (ipam->config) {
    ipc::Json pools = ipc::Json::array();
    for (const auto& entry : *ipam->config) {
      // Each pool holds only its set members, so an entry with just a subnet becomes {"Subnet":
      // ...}.
      ipc::Json pool = ipc::Json::object();
      put(pool, "Subnet", entry.subnet);
      put(pool, "IPRange", entry.ip_range);
      put(pool, "Gateway", entry.gateway);
      put_map(pool, "AuxiliaryAddresses", entry.aux_address);
      pools.push_back(std::move(pool));
    }
    body["Config"] = std::move(pools);
  }
  put_map(body, "Options", ipam->options);
  return body;
}

ipc::Json endpoint_body(const std::optional<ipc::EndpointConfig>& config) {
  ipc::Json body = ipc::Json::object();
  if (!config) return body;
  // "IPAMConfig" is written only when ipam_config is set, and its three addresses follow the same
  // present-only rule.
  if (config->ipam_config) {
    ipc::Json ipam = ipc::Json::object();
    put(ipam, "IPv4Address", config->ipam_config->ipv4_address);
    put(ipam, "IPv6Address", config->ipam_config->ipv6_address);
    put(ipam, "LinkLocalIPs", config->ipam_config->link_local_ips);
    body["IPAMConfig"] = std::move(ipam);
  }
  put(body, "Links", config->links);
  put(body, "Aliases", config->aliases);
  put(body, "NetworkID", config->network_id);
  put(body, "EndpointID", config->endpoint_id);
  put(body, "Gateway", config->gateway);
  put(body, "IPAddress", config->ip_address);
  put(body, "IPPrefixLen", config->ip_prefix_len);
  put(body, "IPv6Gateway", config->ipv6_gateway);
  put(body, "GlobalIPv6Address", config->global_ipv6_address);
  put(body, "GlobalIPv6PrefixLen", config->global_ipv6_prefix_len);
  put(body, "MacAddress", config->mac_address);
  put_map(body, "DriverOpts", config->driver_opts);
  return body;
}

asio::awaitable<std::expected<ipc::Json, CoreError>> fetch_json(Engine engine, Request request,
                                                               async::CancellationToken token) {
  // Used for calls whose answer is a JSON body; a failed call becomes a core error and the body is
  // discarded.
  auto answered = co_await engine->call_json(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return std::move(*answered);
}

asio::awaitable<std::expected<void, CoreError>> perform(Engine engine, Request request,
                                                       async::CancellationToken token) {
  // Used for calls whose answer body is not needed; success carries no value.
  auto answered = co_await engine->call(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(docker::to_core_error(answered.error()));
  co_return std::expected<void, CoreError>{};
}

}  // namespace

ipc::Json into_engine_options(const ipc::CreateNetworkParams& params) {
  // "CheckDuplicate" is always false, and every other member is present with a default when unset:
  // driver "bridge", the four flags false.
  return {{"Name", params.name},
          {"CheckDuplicate", false},
          {"Driver", params.driver.value_or("bridge")},
          {"Internal", params.internal.value_or(false)},
          {"Attachable", params.attachable.value_or(false)},
          {"Ingress", params.ingress.value_or(false)},
          {"EnableIPv6", params.enable_ipv6.value_or(false)},
          {"IPAM", ipam_body(params.ipam)},
          {"Options", string_map(params.options)},
          {"Labels", string_map(params.labels)}};
}

ipc::Json into_engine_options(const ipc::ConnectNetworkConfig& config) {
  return {{"Container", config.container}, {"EndpointConfig", endpoint_body(config.endpoint_config)}};
}

Request list_request(const ipc::ListNetworkParams& params) {
  ipc::Json filters = ipc::Json::object();
  if (params.filters) {
    // Each filter name maps to its array of values, e.g. {"name": ["web"]}.
    for (const auto& [name, values] : *params.filters) filters[name] = values;
  }
  auto request = Request::get({"networks"});
  // The filters query is always sent; with no filters its value is "{}".
  request.with_query("filters", filters.dump());
  return request;
}

// The id is placed as a path segment of "networks".
Request inspect_request(const ipc::InspectNetworkParams& params) { return Request::get({"networks", params.id}); }

Request create_request(const ipc::CreateNetworkParams& params) {
  auto request = Request::post({"networks", "create"});
  request.with_json(into_engine_options(params));
  return request;
}

Request remove_request(const ipc::RemoveNetworkParams& params) { return Request::del({"networks", params.id}); }

Request connect_request(const ipc::ConnectNetworkParams& params) {
  auto request = Request::post({"networks", params.id, "connect"});
  request.with_json(into_engine_options(params.config));
  return request;
}

Request disconnect_request(const ipc::DisconnectNetworkParams& params) {
  auto request = Request::post({"networks", params.id, "disconnect"});
  // "Force" defaults to false when not given.
  request.with_json({{"Container", params.config.container}, {"Force", params.config.force.value_or(false)}});
  return request;
}

// The model's member names are passed to engine::engine_object, which builds the returned record
// from them.
ipc::Json network_record(ipc::Json engine_network) {
  return engine::engine_object(std::move(engine_network),
                               {"Name", "Id", "Created", "Scope", "Driver", "EnableIPv4", "EnableIPv6", "IPAM",
                                "Internal", "Attachable", "Ingress", "ConfigFrom", "ConfigOnly", "Containers",
                                "Options", "Labels", "Peers"});
}

asio::awaitable<std::expected<ipc::Json, CoreError>> list(Engine engine, ipc::ListNetworkParams params,
                                                         async::CancellationToken token) {
  auto listed = co_await fetch_json(std::move(engine), list_request(params), std::move(token));
  // An engine failure is returned unchanged as the error.
  if (!listed) co_return listed;
  ipc::Json networks = ipc::Json::array();
  // A non-array answer yields an empty list rather than an error.
  if (listed->is_array()) {
    for (auto& entry : *listed) networks.push_back(network_record(std::move(entry)));
  }
  co_return networks;
}

asio::awaitable<std::expected<ipc::Json, CoreError>> inspect(Engine engine, ipc::InspectNetworkParams params,
                                                            async::CancellationToken token) {
  auto inspected = co_await fetch_json(std::move(engine), inspect_request(params), std::move(token));
  if (!inspected) co_return inspected;
  co_return network_record(std::move(*inspected));
}

asio::awaitable<std::expected<ipc::Json, CoreError>> create(Engine engine, ipc::CreateNetworkParams params,
                                                           async::CancellationToken token) {
  auto created = co_await fetch_json(std::move(engine), create_request(params), std::move(token));
  if (!created) co_return created;
  // The create answer is reduced to the "Id" and "Warning" members.
  co_return engine::engine_object(std::move(*created), {"Id", "Warning"});
}

asio::awaitable<std::expected<void, CoreError>> remove(Engine engine, ipc::RemoveNetworkParams params,
                                                      async::CancellationToken token) {
  // These three are not coroutines: the request is built from params here, before perform's
  // coroutine is returned, so the awaitable does not refer to the local params.
  return perform(std::move(engine), remove_request(params), std::move(token));
}

asio::awaitable<std::expected<void, CoreError>> connect(Engine engine, ipc::ConnectNetworkParams params,
                                                       async::CancellationToken token) {
  return perform(std::move(engine), connect_request(params), std::move(token));
}

asio::awaitable<std::expected<void, CoreError>> disconnect(Engine engine, ipc::DisconnectNetworkParams params,
                                                          async::CancellationToken token) {
  return perform(std::move(engine), disconnect_request(params), std::move(token));
}

}  // namespace kestrelyn::network
