#pragma once
// Payload of each `compose_pull` data frame: one line of the compose pull command's output.

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

enum class ComposePullStream { Stdout, Stderr };

struct ComposePullProgress {
  std::string line;  // without its line end
  ComposePullStream stream{};
  // The service the pull was asked for, repeated on every line; absent when it named none.
  std::optional<std::string> service;
  friend bool operator==(const ComposePullProgress&, const ComposePullProgress&) = default;
};

template <>
struct EnumDecl<ComposePullStream> {
  static constexpr std::string_view name = "ComposePullStream";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{ComposePullStream::Stdout, std::string_view{"stdout"}},
      std::pair{ComposePullStream::Stderr, std::string_view{"stderr"}},
  };
};

template <>
struct RecordDecl<ComposePullProgress> {
  static constexpr std::string_view name = "ComposePullProgress";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("line", &ComposePullProgress::line),
                           required("stream", &ComposePullProgress::stream),
                           optional_null("service", &ComposePullProgress::service));
  }
};

}  // namespace kestrelyn::ipc
