#include "cli/commands/events.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::events {

// FIXME: the event stream is not followed yet; the command reports that through the shared path.
Result run(output::Output&, EventsCommand, Host) { return std::unexpected(not_available("events")); }

}  // namespace kestrelyn::cli::commands::events
