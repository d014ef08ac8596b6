#pragma once
// How a record, an enumeration or a union is declared for the wire.
//
// A record is a plain struct plus one specialisation of `RecordDecl` that lists its wire keys,
// in declaration order, with each field's presence and documentation. Every writer, reader and
// JSON Schema of the record derives from that one table (see codec.hpp); no record has JSON code
// of its own.
//
//     struct PortMapping {
//       std::string host_ip;
//       std::uint16_t host_port{};
//       std::uint16_t container_port{};
//       std::string protocol = "tcp";
//     };
//     template <> struct kestrelyn::ipc::RecordDecl<PortMapping> {
//       static constexpr std::string_view name = "PortMapping";
//       static constexpr std::string_view doc = "A published port.";
//       static constexpr auto fields() {
//         return std::make_tuple(
//             defaulted("hostIp", &PortMapping::host_ip, "Host address; empty for all."),
//             required("hostPort", &PortMapping::host_port, "Port on the host."),
//             required("containerPort", &PortMapping::container_port, "Port in the container."),
//             defaulted("protocol", &PortMapping::protocol, "tcp or udp.", [] { return std::string("tcp"); }));
//       }
//     };
//
// A unit record (written as null) declares `static constexpr bool unit = true;` and no fields().
// A record without fields returns an empty tuple from fields().

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrelyn::ipc {

// A free JSON value: any JSON, objects kept with sorted keys.
using Json = nlohmann::json;

// Integers of platform width. They are 64-bit here, but their schema format and error
// expectations say "uint"/"usize" and "int"/"isize", so they are distinct types on the wire.
struct Usize {
  std::uint64_t value{};
  friend bool operator==(const Usize&, const Usize&) = default;
  friend auto operator<=>(const Usize&, const Usize&) = default;
};
struct Isize {
  std::int64_t value{};
  friend bool operator==(const Isize&, const Isize&) = default;
  friend auto operator<=>(const Isize&, const Isize&) = default;
};

enum class Presence {
  Required,             // always written; a missing key fails the read
  OptionalOmitted,      // std::optional; written only when it holds a value
  OptionalNull,         // std::optional; always written, null when absent
  Defaulted,            // always written; a missing key takes the default; null is refused
  DefaultedSkipDefault, // like Defaulted, but left out when it holds its default
  OptionalDefaultedOmitted,  // std::optional; like OptionalOmitted, may be left off an array's end
  OptionalDefaultedNull,     // std::optional; like OptionalNull, may be left off an array's end
  Flatten,              // an embedded record whose keys live in this record's object
};

// Primary templates; a type becomes a record, an enumeration or a union by specialising one.
template <class T> struct RecordDecl;
template <class T> struct EnumDecl;
template <class T> struct UnionDecl;

template <class Owner, class Member>
struct FieldDecl {
  using owner_type = Owner;
  using member_type = Member;
  std::string_view key;
  Member Owner::*member;
  Presence presence;
  std::string_view doc;
  Member (*make_default)() = nullptr;  // Defaulted fields whose default is not Member{}
  std::string_view also_key{};         // a second key readers accept; see also_read_as

  Member default_value() const { return make_default ? make_default() : Member{}; }
};

template <class Owner, class Member>
constexpr FieldDecl<Owner, Member> required(std::string_view key, Member Owner::*member,
                                            std::string_view doc = {}) {
  return {key, member, Presence::Required, doc};
}

template <class Owner, class Member>
constexpr FieldDecl<Owner, std::optional<Member>> optional_omitted(
    std::string_view key, std::optional<Member> Owner::*member, std::string_view doc = {}) {
  return {key, member, Presence::OptionalOmitted, doc};
}

template <class Owner, class Member>
constexpr FieldDecl<Owner, std::optional<Member>> optional_null(
    std::string_view key, std::optional<Member> Owner::*member, std::string_view doc = {}) {
  return {key, member, Presence::OptionalNull, doc};
}

template <class Owner, class Member>
constexpr FieldDecl<Owner, std::optional<Member>> optional_defaulted_omitted(
    std::string_view key, std::optional<Member> Owner::*member, std::string_view doc = {}) {
  return {key, member, Presence::OptionalDefaultedOmitted, doc};
}

template <class Owner, class Member>
constexpr FieldDecl<Owner, std::optional<Member>> optional_defaulted_null(
    std::string_view key, std::optional<Member> Owner::*member, std::string_view doc = {}) {
  return {key, member, Presence::OptionalDefaultedNull, doc};
}

template <class Owner, class Member>
constexpr FieldDecl<Owner, Member> defaulted(std::string_view key, Member Owner::*member,
                                             std::string_view doc = {},
                                             std::type_identity_t<Member> (*make_default)() = nullptr) {
  return {key, member, Presence::Defaulted, doc, make_default};
}

template <class Owner, class Member>
constexpr FieldDecl<Owner, Member> defaulted_skip_default(std::string_view key,
                                                          Member Owner::*member,
                                                          std::string_view doc = {},
                                                          std::type_identity_t<Member> (*make_default)() = nullptr) {
  return {key, member, Presence::DefaultedSkipDefault, doc, make_default};
}

// The field is also read under a second key, for records read straight from another service's
// answer that spells its keys its own way. It is still written, named in messages (a field met
// under both keys is "duplicate field `key`") and described in the schema under `key` alone.
template <class Owner, class Member>
constexpr FieldDecl<Owner, Member> also_read_as(FieldDecl<Owner, Member> field, std::string_view also_key) {
  field.also_key = also_key;
  return field;
}

// The embedded record's own keys are read and written as if they were this record's.
template <class Owner, class Member>
constexpr FieldDecl<Owner, Member> flatten(Member Owner::*member) {
  return {{}, member, Presence::Flatten, {}};
}

// Enumerations: a C++ enum plus the wire strings of its values in declaration order.
//
//     template <> struct EnumDecl<VolumeConflictStrategy> {
//       static constexpr std::string_view name = "VolumeConflictStrategy";
//       static constexpr std::string_view doc = "";
//       static constexpr std::array values = {
//           std::pair{VolumeConflictStrategy::Overwrite, std::string_view{"overwrite"}}, ...};
//     };

// Unions: a struct holding one std::variant member `value`, plus a UnionDecl that says how the
// variant is tagged and names each alternative, in the order of the std::variant.
enum class UnionStyle {
  InnerTag,         // {"type":"input","data":...}: alternatives are records (possibly fieldless)
  AdjacentContent,  // {"kind":"cron","value":...}: alternatives are Unit or carry `content`
  Untagged,         // the first alternative that reads wins
};

struct VariantName {
  std::string_view wire;   // the tag's string on the wire ("input")
  std::string_view ident;  // the variant's name in messages ("Input")
};

//     struct TerminalClientMessage { std::variant<TerminalInput, TerminalResize, TerminalClose> value; };
//     template <> struct UnionDecl<TerminalClientMessage> {
//       static constexpr std::string_view name = "TerminalClientMessage";
//       static constexpr std::string_view doc = "";
//       static constexpr UnionStyle style = UnionStyle::InnerTag;
//       static constexpr std::string_view tag = "type";
//       static constexpr std::string_view content = "";   // AdjacentContent only
//       static constexpr std::array variants = {VariantName{"input", "Input"}, ...};
//     };

// An alternative of an adjacent-content union without data.
struct Unit {
  friend bool operator==(const Unit&, const Unit&) = default;
};
// An alternative of an adjacent-content union that carries one value. Tag makes two
// alternatives with the same content type distinct types.
template <class T, class Tag>
struct Content {
  T content{};
  friend bool operator==(const Content&, const Content&) = default;
};

template <class T>
concept Record = requires { RecordDecl<T>::name; };
template <class T>
concept Enumeration = requires { EnumDecl<T>::values; };
template <class T>
concept Union = requires { UnionDecl<T>::style; };

}  // namespace kestrelyn::ipc
