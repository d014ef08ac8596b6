#pragma once
// How every family handler turns a module's result into a procedure's answer: a record as its
// JSON tree, a JSON value as it is, nothing as null, and a failure through the error type's own
// conversion into a dispatch error.

#include <expected>
#include <type_traits>
#include <utility>

#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::backend_host {

// The conversion `answer` uses for core errors; a module with an error type of its own declares
// `to_dispatch_error` for it beside the type.
inline DispatchError to_dispatch_error(const error::CoreError& error) { return from_core_error(error); }
// A step that already chose its procedure error (a coded one, for instance) keeps it.
inline DispatchError to_dispatch_error(DispatchError error) { return error; }

template <class T, class E>
DispatchResult answer(std::expected<T, E> result) {
  if (!result) return std::unexpected(to_dispatch_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return ipc::Json(nullptr);
  } else if constexpr (std::is_same_v<T, ipc::Json>) {
    return std::move(*result);
  } else {
    return ipc::to_tree(*result);
  }
}

}  // namespace kestrelyn::backend_host
