#include "library/util/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/runtime.h"

namespace varnel::library {

unsigned scan_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : std::min(n, 4u);
}

Result<void> for_each_parallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item) {
  threads = std::max(threads, 1u);
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  bool go = false, abandon = false;  // guarded by mu
  std::string error;                 // guarded by mu

  auto work = [&] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return go || abandon; });
      if (abandon) return;
    }
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        item(i);
      } catch (...) {
        std::string text = runtime::current_exception_text();
        std::lock_guard lock(mu);
        if (error.empty()) error = text.empty() ? "A worker failed" : text;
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
      std::lock_guard lock(mu);
      abandon = true;
    }
    cv.notify_all();
    for (auto& t : pool) t.join();
    return fail(e.what());
  }
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  for (auto& t : pool) t.join();
  if (!error.empty()) return fail(error);
  return {};
}

}  // namespace varnel::library
