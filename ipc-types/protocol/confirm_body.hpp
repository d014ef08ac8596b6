#pragma once
// The wrapped body of a procedure call: the parameters record and the caller's confirmation.

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

template <class T>
struct ConfirmBody {
  T params{};
  bool confirm = false;
};

template <class T>
struct RecordDecl<ConfirmBody<T>> {
  static constexpr std::string_view name = "ConfirmBody";
  static constexpr std::string_view doc = "Parameters of a call with the caller's confirmation.";
  static constexpr auto fields() {
    return std::make_tuple(required("params", &ConfirmBody<T>::params, "The procedure's parameters."),
                           required("confirm", &ConfirmBody<T>::confirm, "True when a destructive call is meant."));
  }
};

}  // namespace kestrelyn::ipc
