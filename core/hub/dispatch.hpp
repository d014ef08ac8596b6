#pragma once
// Registry search at the procedure edge: a client made for each call (its base address read
// anew), its records answered as they are, its failures as coded errors.

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/hub.hpp"

namespace kestrelyn::hub {

boost::asio::awaitable<backend_host::DispatchResult> dispatch_hub(backend_host::HubDispatch request,
                                                                  async::CancellationToken token);

}  // namespace kestrelyn::hub
