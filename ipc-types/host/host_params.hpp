/*
 * Create and Update share one field list built by host_connection_fields, and Update puts "id" in
 * front of it. The two bodies therefore differ only in that key and in what an absent credential
 * means. Delete takes just the host id under "hostId". List declares itself a unit record with no
 * field list at all. Label, icon, connection type, address and port are required, while the seven
 * connection extras are optional and defaulted.
 */
#pragma once
// Request bodies of the saved-host procedures. They fix only keys, types and presence; which
// fields an SSH or a TCP host needs is the host management's rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/host/host_kinds.hpp"

namespace kestrelyn::ipc {

// Default construction gives empty strings, connection_type Ssh, port 0 and every optional absent,
// until decoding fills the members.
struct CreateHostParams {
  std::string label;
  std::string icon;
  HostConnectionType connection_type{};
  std::string address;
  std::uint16_t port{};
  std::optional<std::string> username;
  std::optional<HostAuthType> auth_type;
  // The raw password or private key text; stored through the credential store, never returned.
  std::optional<std::string> credential;
  std::optional<std::string> socket_path;
  std::optional<std::string> runtime_preference;
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;

  friend bool operator==(const CreateHostParams&, const CreateHostParams&) = default;
};

// Has the same members as CreateHostParams plus id. Both structs must keep every member that
// host_connection_fields names through T::.
struct UpdateHostParams {
  std::string id;
  std::string label;
  std::string icon;
  HostConnectionType connection_type{};
  std::string address;
  std::uint16_t port{};
  std::optional<std::string> username;
  std::optional<HostAuthType> auth_type;
  // Present: replaces the stored secret. Absent: the stored secret is left as it is.
  std::optional<std::string> credential;
  std::optional<std::string> socket_path;
  std::optional<std::string> runtime_preference;
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;

  friend bool operator==(const UpdateHostParams&, const UpdateHostParams&) = default;
};

struct DeleteHostParams {
  std::string host_id;

  friend bool operator==(const DeleteHostParams&, const DeleteHostParams&) = default;
};

struct ListHostsParams {
  friend bool operator==(const ListHostsParams&, const ListHostsParams&) = default;
};

// The optional host fields may be left off the end of the array form, so they are defaulted
// (absent) as well as optional.
template <class T>
constexpr auto host_connection_fields() {
  // Each pointer is taken as &T::member, so any T passed here needs all twelve members with these
  // exact names. The last seven entries are the defaulted ones.
  return std::make_tuple(required("label", &T::label),
                         required("icon", &T::icon),
                         required("connectionType", &T::connection_type),
                         required("address", &T::address),
                         required("port", &T::port),
                         optional_defaulted_null("username", &T::username),
                         optional_defaulted_null("authType", &T::auth_type),
                         optional_defaulted_null("credential", &T::credential),
                         optional_defaulted_null("socketPath", &T::socket_path),
                         optional_defaulted_null("runtimePreference", &T::runtime_preference),
                         optional_defaulted_null("hostKeyAlgorithm", &T::host_key_algorithm),
                         optional_defaulted_null("hostKeyFingerprint", &T::host_key_fingerprint));
}

template <>
struct RecordDecl<CreateHostParams> {
  static constexpr std::string_view name = "CreateHostParams";
  static constexpr std::string_view doc =
      "Create a Host. For SSH Hosts, `username`, `authType`, and `credential` are required; "
      "`credential` is the raw secret (password or private key) which the backend stores "
      "through the `CredentialStore`. For TCP Hosts they are omitted.";
  static constexpr auto fields() { return host_connection_fields<CreateHostParams>(); }
};

template <>
struct RecordDecl<UpdateHostParams> {
  static constexpr std::string_view name = "UpdateHostParams";
  static constexpr std::string_view doc =
      "Update an existing Host. All metadata fields replace the stored values. `credential` is "
      "optional: when present it rotates the stored secret through the `CredentialStore`; when "
      "absent the stored secret is left untouched.";
  static constexpr auto fields() {
    // id comes first, so the shared fields sit one place later. Going by the note on
    // host_connection_fields, an Update array of six elements (id through port) leaves all seven
    // extras absent.
    return std::tuple_cat(std::make_tuple(required("id", &UpdateHostParams::id)),
                          host_connection_fields<UpdateHostParams>());
  }
};

template <>
struct RecordDecl<DeleteHostParams> {
  static constexpr std::string_view name = "DeleteHostParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("hostId", &DeleteHostParams::host_id));
  }
};

template <>
struct RecordDecl<ListHostsParams> {
  static constexpr std::string_view name = "ListHostsParams";
  static constexpr std::string_view doc = "";
  // There is no fields() here; unit = true is declared in its place, unlike the other empty
  // records, which return an empty tuple.
  static constexpr bool unit = true;
};

}  // namespace kestrelyn::ipc
