#pragma once
// A mutex for critical sections of a few microseconds that calls on several threads take at
// once: a waiter looks again for a moment before it goes to sleep. Sleeping costs a system call
// on each side and a wake-up that, on a busy machine, can wait milliseconds for a core, while
// the holder lets go within microseconds. Used where the calls served on the server's lanes
// meet (the path watch, the engine client's pool, the settings and socket caches).

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestrelyn::base::sync {

class AdaptiveMutex {
 public:
  void lock() {
    for (int look = 0; look < kLooks; ++look) {
      if (mutex_.try_lock()) return;
      relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  // About as long as the longest of those sections: a read of the kernel's queue, or a look at
  // the pooled connections.
  static constexpr int kLooks = 100;
  std::mutex mutex_;
};

}  // namespace kestrelyn::base::sync
