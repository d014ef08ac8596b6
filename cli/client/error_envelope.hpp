/*
 * Declares the records that decode a failed call's error body and registers their fields with the
 * ipc codec through RecordDecl, so ipc::from_text can read them. The typed shape holds an object
 * under "error" with a code, a message and optional details; the flat shape holds a plain string.
 * In both envelopes "error" may be missing, so a body without it still decodes, and the caller
 * must check the field before using it.
 */
#pragma once
// The two shapes in which the daemon sends a failed call's error body.

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::cli::client {

struct TypedErrorBody {
  std::string code;
  std::string message;
  // Kept as any JSON value, since the record gives details no fixed shape.
  std::optional<ipc::Json> details;
};

struct TypedErrorEnvelope {
  std::optional<TypedErrorBody> error;
};

struct FlatStringEnvelope {
  std::optional<std::string> error;
};

}  // namespace kestrelyn::cli::client

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::cli::client::TypedErrorBody> {
  using T = kestrelyn::cli::client::TypedErrorBody;
  static constexpr std::string_view name = "TypedErrorBody";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // Code and message are declared required, and details may be left out.
    return std::make_tuple(required("code", &T::code), required("message", &T::message),
                           optional_omitted("details", &T::details));
  }
};

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::cli::client::TypedErrorEnvelope> {
  using T = kestrelyn::cli::client::TypedErrorEnvelope;
  static constexpr std::string_view name = "TypedErrorEnvelope";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(optional_omitted("error", &T::error)); }
};

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::cli::client::FlatStringEnvelope> {
  using T = kestrelyn::cli::client::FlatStringEnvelope;
  static constexpr std::string_view name = "FlatStringEnvelope";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() { return std::make_tuple(optional_omitted("error", &T::error)); }
};
