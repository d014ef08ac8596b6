#pragma once
// Engine answers as we pass them on: the members the API's model defines, without the nulls the
// engine writes for "absent". Members of other engine versions that the model does not know
// are left out, so one procedure answers one shape whatever engine served it.

#include <initializer_list>
#include <string_view>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::engine {

// `value` without null members, at every depth.
ipc::Json without_nulls(ipc::Json value);

// An object keeps only the members named in `keys`, then loses its nulls; anything else is
// given back without nulls.
ipc::Json engine_object(ipc::Json value, std::initializer_list<std::string_view> keys);

}  // namespace kestrelyn::engine
