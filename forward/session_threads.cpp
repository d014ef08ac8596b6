#include "forward/session_threads.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <libssh/libssh.h>
#include <openssl/crypto.h>

namespace kestrelyn::forward::detail {

namespace {

std::atomic<bool> stopping{false};

class SessionThreads;
std::atomic<SessionThreads*> live{nullptr};

void stop_before_crypto_cleanup();

class SessionThreads {
 public:
  // The crypto library tears itself down in an exit handler of its own, which may run before
  // ours; a thread still running then loses its crypto state. So the threads are also stopped
  // and joined from the library's own clean-up, before it tears anything down.
  SessionThreads() {
    OPENSSL_init_crypto(0, nullptr);
    ssh_init();
    OPENSSL_atexit(stop_before_crypto_cleanup);
    live.store(this);
  }

  ~SessionThreads() {
    stop_all();
    live.store(nullptr);
  }

  void stop_all() {
    stopping.store(true);
    std::vector<Record> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(records_);
    }
    for (auto& record : running) {
      if (record.interrupt && !record.finished->load()) record.interrupt();
    }
    for (auto& record : running) record.thread.join();
  }

  void start(std::function<void()> body, std::function<void()> interrupt) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), finished] {
      body();
      release_thread_crypto();
      finished->store(true);
    });
    std::vector<Record> done;
    std::lock_guard lock(mutex_);
    // Threads that ended are joined as new ones start, so the list holds only live ones.
    auto ended = std::partition(records_.begin(), records_.end(), [](const Record& r) { return !r.finished->load(); });
    std::move(ended, records_.end(), std::back_inserter(done));
    records_.erase(ended, records_.end());
    records_.push_back({std::move(thread), std::move(interrupt), std::move(finished)});
    for (auto& record : done) record.thread.join();
  }

 private:
  struct Record {
    std::thread thread;
    std::function<void()> interrupt;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::vector<Record> records_;
};

SessionThreads& threads() {
  static SessionThreads instance;
  return instance;
}

void stop_before_crypto_cleanup() {
  if (auto* threads = live.load()) threads->stop_all();
}

}  // namespace

void start_session_thread(std::function<void()> body, std::function<void()> interrupt) {
  threads().start(std::move(body), std::move(interrupt));
}

bool session_threads_stopping() { return stopping.load(); }

void release_thread_crypto() { OPENSSL_thread_stop(); }

}  // namespace kestrelyn::forward::detail
