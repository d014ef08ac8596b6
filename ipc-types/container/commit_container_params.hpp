/*
 * Parameters for committing a container to an image: the container's name plus an options record
 * whose five fields may each be absent or null. Both keys of the outer record are required, so a
 * request lacking "options" fails to decode even though every option inside it is optional.
 */
#pragma once

#include <optional>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct CommitContainerOptions {
  std::optional<std::string> repo{};
  std::optional<std::string> tag{};
  std::optional<std::string> comment{};
  std::optional<std::string> author{};
  // Absent and null both leave pause empty, which stays distinct from an explicit false; whoever
  // reads it picks the fallback.
  std::optional<bool> pause{};
  friend bool operator==(const CommitContainerOptions&, const CommitContainerOptions&) = default;
};

// Unlike removal, the options object itself is required: {"options": {}} is the way to say
// "no options".
struct CommitContainerParams {
  std::string name{};
  CommitContainerOptions options{};
  friend bool operator==(const CommitContainerParams&, const CommitContainerParams&) = default;
};

template <>
struct RecordDecl<CommitContainerOptions> {
  static constexpr std::string_view name = "CommitContainerOptions";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    // optional_null on every field means an empty object decodes to a record of five empty
    // optionals.
    return std::make_tuple(optional_null("repo", &CommitContainerOptions::repo),
                           optional_null("tag", &CommitContainerOptions::tag),
                           optional_null("comment", &CommitContainerOptions::comment),
                           optional_null("author", &CommitContainerOptions::author),
                           optional_null("pause", &CommitContainerOptions::pause));
  }
};

template <>
struct RecordDecl<CommitContainerParams> {
  static constexpr std::string_view name = "CommitContainerParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("name", &CommitContainerParams::name),
                           required("options", &CommitContainerParams::options));
  }
};

}  // namespace kestrelyn::ipc
