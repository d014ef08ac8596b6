#include "core/async/blocking.hpp"

namespace kestrelyn::async {

boost::asio::thread_pool& blocking_pool() {
  // Sized for I/O-bound work: a stalled transfer must not starve file work behind it.
  static boost::asio::thread_pool pool(16);
  return pool;
}

}  // namespace kestrelyn::async
