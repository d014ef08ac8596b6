#pragma once
// Propagates the error of a std::expected, else yields its value. Plain functions only: never
// around a co_await (our compiler crashes on it).

#include <expected>
#include <utility>

#define TRY(...)                                                           \
  ({                                                                       \
    auto&& kestrelyn_try_result = (__VA_ARGS__);                           \
    if (!kestrelyn_try_result)                                             \
      return std::unexpected(std::move(kestrelyn_try_result).error());     \
    std::move(*kestrelyn_try_result);                                      \
  })

namespace kestrelyn::base {

// An error dropped on purpose, with the reason in the code.
template <class R>
void ignore_error(R&&, const char* /*why*/) {}

}  // namespace kestrelyn::base
