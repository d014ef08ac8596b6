/*
 * Compile-time traits over declared types, shared by the writers, readers and schema. Type
 * predicates recognise the standard containers and the Content wrapper that the codec handles. The
 * record traits split unit records from records with fields and index into the tuple returned by
 * RecordDecl<T>::fields(). Slot counts and offsets for duplicate-key tracking are summed over that
 * tuple, expanding flattened fields recursively. The union traits expose the std::variant held in
 * a union's value member, and with_index bridges a runtime index to these compile-time indices.
 */
#pragma once
// Compile-time facts about declared types that the writers, readers and schema share.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::ipc::codec {

template <class T> struct is_optional_t : std::false_type {};
template <class T> struct is_optional_t<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool is_optional = is_optional_t<T>::value;

template <class T> struct is_vector_t : std::false_type {};
template <class T, class A> struct is_vector_t<std::vector<T, A>> : std::true_type {};
template <class T> inline constexpr bool is_vector = is_vector_t<T>::value;

template <class T> struct is_string_map_t : std::false_type {};
// Matches only maps keyed by std::string, with any comparator and allocator.
template <class T, class C, class A> struct is_string_map_t<std::map<std::string, T, C, A>> : std::true_type {};
template <class T> inline constexpr bool is_string_map = is_string_map_t<T>::value;

template <class T> struct is_content_t : std::false_type {};
template <class T, class Tag> struct is_content_t<Content<T, Tag>> : std::true_type {};
template <class T> inline constexpr bool is_content = is_content_t<T>::value;

// A false that depends on T, so a static_assert in a discarded constexpr branch fires only when
// that branch is instantiated.
template <class T> inline constexpr bool always_false = false;

// The nested requires evaluates RecordDecl<T>::unit, so a record declaring unit = false counts as
// a FieldRecord.
template <class T>
concept UnitRecord = Record<T> && requires { requires RecordDecl<T>::unit; };
template <class T>
concept FieldRecord = Record<T> && !UnitRecord<T>;

// The field descriptors are evaluated once per record type as a constexpr tuple.
template <FieldRecord T> inline constexpr auto fields_of = RecordDecl<T>::fields();
template <FieldRecord T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(fields_of<T>)>>;

template <FieldRecord T, std::size_t I>
inline constexpr const auto& field_at = std::get<I>(fields_of<T>);

template <FieldRecord T, std::size_t I>
using field_member_t = typename std::remove_cvref_t<decltype(field_at<T, I>)>::member_type;

template <FieldRecord T, std::size_t I>
inline constexpr bool is_flattened = field_at<T, I>.presence == Presence::Flatten;

template <FieldRecord T>
constexpr bool has_flattened() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    // The trailing false makes a record with no fields yield false.
    return (is_flattened<T, I> || ... || false);
  }(std::make_index_sequence<field_count<T>>{});
}

// Slots for "key already seen": one per field, a flattened record's fields counted in place.
template <FieldRecord T> constexpr std::size_t slot_count();

// For fields a, a flattened Inner{b, c}, and d, slot_count is 1 + 2 + 1 = 4. The slot_offset of d
// (index 2) is 1 + 2 = 3, and Inner's fields take slots 1 and 2.
template <FieldRecord T, std::size_t I>
constexpr std::size_t slots_of_field() {
  if constexpr (is_flattened<T, I>) {
    return slot_count<field_member_t<T, I>>();
  } else {
    return 1;
  }
}

template <FieldRecord T>
constexpr std::size_t slot_count() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... + slots_of_field<T, I>());
  }(std::make_index_sequence<field_count<T>>{});
}

// Sums the slots of the fields before index I, so slot_offset<T, 0> is 0.
template <FieldRecord T, std::size_t I>
constexpr std::size_t slot_offset() {
  return []<std::size_t... J>(std::index_sequence<J...>) {
    return (std::size_t{0} + ... + slots_of_field<T, J>());
  }(std::make_index_sequence<I>{});
}

// True only for these four presences, each of which has a default or may be omitted; Required,
// Flatten and any other presence give false.
constexpr bool may_end_array_early(Presence presence) {
  return presence == Presence::Defaulted || presence == Presence::DefaultedSkipDefault ||
         presence == Presence::OptionalDefaultedOmitted || presence == Presence::OptionalDefaultedNull;
}

template <Union U> using union_variant_t = decltype(std::declval<U&>().value);
template <Union U>
inline constexpr std::size_t alternative_count = std::variant_size_v<union_variant_t<U>>;
template <Union U, std::size_t I>
using alternative_t = std::variant_alternative_t<I, union_variant_t<U>>;

// Calls f(std::integral_constant<size_t, I>) for the I equal to `index`.
template <std::size_t N, class F>
decltype(auto) with_index(std::size_t index, F&& f) {
  using R = decltype(f(std::integral_constant<std::size_t, 0>{}));
  // The || fold stops after the matching index. If index is N or greater, f is never called and a
  // value-initialised R is returned, so a non-void R must be default-constructible. Every call of
  // f must also yield the same type as the call for index 0.
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
    if constexpr (std::is_void_v<R>) {
      (void)((index == I ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    } else {
      R result{};
      (void)((index == I ? (result = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
      return result;
    }
  }(std::make_index_sequence<N>{});
}

template <Enumeration E>
inline constexpr auto enum_names = [] {
  constexpr auto& values = EnumDecl<E>::values;
  std::array<std::string_view, values.size()> names{};
  for (std::size_t i = 0; i < values.size(); ++i) names[i] = values[i].second;
  return names;
}();

}  // namespace kestrelyn::ipc::codec
