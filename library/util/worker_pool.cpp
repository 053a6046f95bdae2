/*
 * Chooses thread counts and runs indexed work on a temporary pool. Workers wait at a shared start
 * signal, then draw indices from one atomic counter until none are left; the caller blocks until
 * all have joined.
 */
#include "library/util/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "shell/runtime.h"

namespace varnel::library {

unsigned scan_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  // 0 means the processor count is unknown.
  return n == 0 ? 1 : std::min(n, 4u);
}

unsigned tool_worker_count(unsigned wanted, unsigned processors) {
  // Leaves one processor free. With 8, a wish of 0 or 12 gives 7 and a wish of 3 gives 3.
  const unsigned automatic = processors > 1 ? processors - 1 : 1;
  return wanted == 0 ? automatic : std::min(wanted, automatic);
}

Result<void> for_each_parallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item) {
  threads = std::max(threads, 1u);
  std::atomic<std::size_t> next{0};
  struct Start {
    base::Mutex mu;
    base::CondVar cv;
    bool go GUARDED_BY(mu) = false;
    bool abandon GUARDED_BY(mu) = false;
    std::string error GUARDED_BY(mu);
  } start;

  auto work = [&] {
    {
      base::MutexLock lock(start.mu);
      while (!start.go && !start.abandon) start.cv.wait(lock);
      if (start.abandon) return;
    }
    // Each index goes to exactly one worker, but `item` runs on several threads at once and in no
    // fixed order.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        item(i);
      } catch (...) {
        std::string text = runtime::current_exception_text();
        base::MutexLock lock(start.mu);
        // The first error is kept, and the remaining items still run.
        if (start.error.empty()) start.error = text.empty() ? "A worker failed" : text;
      }
    }
  };

  // Every thread is started before any item runs, so a pool that cannot be
  // built does no work at all.
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error& e) {
    {
      base::MutexLock lock(start.mu);
      // Threads already started are waiting for the signal; they must be released and joined,
      // because destroying a joinable thread ends the process.
      start.abandon = true;
    }
    start.cv.notify_all();
    for (auto& t : pool) t.join();
    return fail(e.what());
  }
  {
    base::MutexLock lock(start.mu);
    start.go = true;
  }
  start.cv.notify_all();
  for (auto& t : pool) t.join();
  // The workers are gone; nobody else holds the lock.
  base::MutexLock lock(start.mu);
  std::string error = start.error;
  if (!error.empty()) return fail(error);
  return {};
}

}  // namespace varnel::library
