#pragma once
// Background failures of the sampler and the alert engine: a constant event text and its named
// fields. Nothing reaches a user; the daemon writes them to its standard error.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kestrelyn::alerts {

using DiagnosticSink = std::function<void(std::string_view event, std::string_view fields)>;

// "name=value name=value", in the order given.
std::string diagnostic_fields(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace kestrelyn::alerts
