#pragma once
// The daemon's terminal messages as the client reads them.

#include <expected>
#include <string>
#include <string_view>

#include "ipc-types/terminal/terminal_server_message.hpp"

namespace kestrelyn::cli::stream::terminal {

// One WebSocket text message. Faults met while scanning the text ("type", syntax, trailing
// text) end with " at line L column C"; faults in the variant's own members carry no position.
std::expected<ipc::TerminalServerMessage, std::string> read_server_message(std::string_view text);

}  // namespace kestrelyn::cli::stream::terminal
