#pragma once
// The bearer check in front of every route.

#include <optional>
#include <string_view>

namespace kestrelyn::backend_host {

// True when the first Authorization value is exactly "Bearer " and the token: no trimming, no
// case folding, no other scheme. The bytes are compared in constant time so the answer's
// timing says nothing about how much of a guess was right.
bool authorize_bearer(std::optional<std::string_view> first_authorization, std::string_view token);

}  // namespace kestrelyn::backend_host
