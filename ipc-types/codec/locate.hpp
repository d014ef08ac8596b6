#pragma once
// Where in a JSON tree the reading of a declared type fails, for messages that must name the
// field as well as the fault. The readers themselves stay as they are: their texts are fixed
// and name no place. This walks down only after a reading failed, reading each member the
// reader would have met, in the reader's order, until none of the parts fails on its own.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::ipc {

// A reading failure and where it happened: field keys joined by ".", element indexes in
// brackets ("filters.label[2]"); empty when the value as a whole could not be read (a missing
// field names the object that lacks it).
struct LocatedFailure {
  std::string message;
  std::string path;
};

namespace codec {

template <class T>
void locate_failure(const Json& tree, std::string& path);

inline void append_key(std::string& path, std::string_view key) {
  if (!path.empty()) path += '.';
  path += key;
}

// 1: the member was read well, -1: the failure is in it (path extended), 0: no field has its key.
template <FieldRecord T>
int locate_in_member(std::string_view key, const Json& value, std::string& path, bool own,
                     bool embedded) {
  int result = 0;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(([&] {
       constexpr const auto& field = field_at<T, I>;
       using Member = field_member_t<T, I>;
       if constexpr (is_flattened<T, I>) {
         if (embedded) result = locate_in_member<Member>(key, value, path, true, true);
       } else {
         if (!own || (key != field.key && (field.also_key.empty() || key != field.also_key)))
           return false;
         if (from_tree<Member>(value)) {
           result = 1;
         } else {
           append_key(path, key);
           locate_failure<Member>(value, path);
           result = -1;
         }
       }
       return result != 0;
     }()) ||
           ...);
  }(std::make_index_sequence<field_count<T>>{});
  return result;
}

template <FieldRecord T>
void locate_in_record(const Json& tree, std::string& path) {
  if (tree.is_object()) {
    // A record that embeds another reads its own keys in a first walk, the rest in a second.
    const auto walk = [&](bool own, bool embedded) {
      for (const auto& [key, value] : tree.items()) {
        if (locate_in_member<T>(key, value, path, own, embedded) < 0) return true;
      }
      return false;
    };
    if constexpr (has_flattened<T>()) {
      if (!walk(true, false)) walk(false, true);
    } else {
      walk(true, true);
    }
  } else if (tree.is_array()) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)(([&] {
         using Member = field_member_t<T, I>;
         if (I >= tree.size() || from_tree<Member>(tree[I])) return false;
         append_key(path, field_at<T, I>.key);
         locate_failure<Member>(tree[I], path);
         return true;
       }()) ||
             ...);
    }(std::make_index_sequence<field_count<T>>{});
  }
}

template <class T>
void locate_failure(const Json& tree, std::string& path) {
  if constexpr (is_optional<T>) {
    if (!tree.is_null()) locate_failure<typename T::value_type>(tree, path);
  } else if constexpr (is_vector<T>) {
    if (!tree.is_array()) return;
    for (std::size_t i = 0; i < tree.size(); ++i) {
      if (from_tree<typename T::value_type>(tree[i])) continue;
      path += "[" + std::to_string(i) + "]";
      locate_failure<typename T::value_type>(tree[i], path);
      return;
    }
  } else if constexpr (is_string_map<T>) {
    if (!tree.is_object()) return;
    for (const auto& [key, value] : tree.items()) {
      if (from_tree<typename T::mapped_type>(value)) continue;
      append_key(path, key);
      locate_failure<typename T::mapped_type>(value, path);
      return;
    }
  } else if constexpr (FieldRecord<T>) {
    locate_in_record<T>(tree, path);
  }
  // Anything else (a scalar, an enumeration, a union) is where the failure is.
}

}  // namespace codec

template <class T>
std::expected<T, LocatedFailure> from_tree_located(const Json& tree) {
  auto read = from_tree<T>(tree);
  if (read) return std::move(*read);
  LocatedFailure failure{std::move(read).error(), {}};
  codec::locate_failure<T>(tree, failure.path);
  return std::unexpected(std::move(failure));
}

}  // namespace kestrelyn::ipc
