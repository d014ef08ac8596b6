#pragma once

#include <cstddef>

namespace kestrelyn::test {

// The Unix-socket connections process `pid` holds open, as the kernel lists them; for the
// daemon these are its engine requests.
std::size_t unix_sockets_of(int pid);

}  // namespace kestrelyn::test
