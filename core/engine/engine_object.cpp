/*
 * Trims engine JSON to the API's shape. `engine_object` first drops top-level members whose key is
 * not listed, then `without_nulls` removes null members through nested objects and arrays. Only
 * object members are removed; null elements of arrays stay. Below `kMaxDepth` levels, nulls are
 * left in place.
 */
#include "core/engine/engine_object.hpp"

#include <algorithm>

namespace kestrelyn::engine {

namespace {

// Engine records are a few levels deep; the bound only keeps a hostile answer off the stack.
constexpr int kMaxDepth = 128;

void drop_nulls(ipc::Json& value, int depth) {
  if (depth > kMaxDepth) return;
  if (value.is_array()) {
    for (auto& element : value) drop_nulls(element, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end();) {
    if (it->is_null()) {
      // `erase` returns the next member, so the iterator is not advanced again after a removal.
      it = value.erase(it);
      continue;
    }
    drop_nulls(*it, depth + 1);
    ++it;
  }
}

}  // namespace

ipc::Json without_nulls(ipc::Json value) {
  drop_nulls(value, 0);
  return value;
}

ipc::Json engine_object(ipc::Json value, std::initializer_list<std::string_view> keys) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      // Keys are filtered only at the top level; nested objects keep all their members.
      if (std::find(keys.begin(), keys.end(), std::string_view(it.key())) == keys.end()) {
        it = value.erase(it);
      } else {
        ++it;
      }
    }
  }
  return without_nulls(std::move(value));
}

}  // namespace kestrelyn::engine
