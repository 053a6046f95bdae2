#include "mt/text_pool.h"

#include <pthread.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace varnel::offline_mt::text_pool {
namespace {

std::atomic<unsigned> g_wanted{0};

// One batch at a time; helpers take the next index until none is left.
class Pool {
 public:
  explicit Pool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) {
      std::thread t([this] { serve(); });
      pthread_setname_np(t.native_handle(), "offline-mt-pool");
      t.detach();
    }
    helpers_ = helpers;
  }

  void run(std::size_t count, const std::function<void(std::size_t)>& item) {
    base::MutexLock turn(turn_);
    {
      base::MutexLock l(mu_);
      item_ = &item;
      count_ = count;
      next_ = 0;
      left_ = count;
      ++batch_;
    }
    wake_.notify_all();
    work();
    base::MutexLock l(mu_);
    while (left_ > 0) done_.wait(l);
    item_ = nullptr;
  }

  unsigned helpers() const { return helpers_; }

 private:
  void serve() {
    std::uint64_t seen = 0;
    while (true) {
      {
        base::MutexLock l(mu_);
        while (batch_ == seen) wake_.wait(l);
        seen = batch_;
      }
      work();
    }
  }

  // Takes indices of the current batch until none is left.
  void work() {
    while (true) {
      const std::function<void(std::size_t)>* item;
      std::size_t i;
      {
        base::MutexLock l(mu_);
        if (!item_ || next_ >= count_) return;
        item = item_;
        i = next_++;
      }
      (*item)(i);
      base::MutexLock l(mu_);
      if (--left_ == 0) done_.notify_all();
    }
  }

  base::Mutex turn_;
  base::Mutex mu_;
  base::CondVar wake_, done_;
  const std::function<void(std::size_t)>* item_ GUARDED_BY(mu_) = nullptr;
  std::size_t count_ GUARDED_BY(mu_) = 0;
  std::size_t next_ GUARDED_BY(mu_) = 0;
  std::size_t left_ GUARDED_BY(mu_) = 0;
  std::uint64_t batch_ GUARDED_BY(mu_) = 0;
  unsigned helpers_ = 0;
};

Pool& pool() {
  // Never destroyed: its threads live for the process.
  static Pool* p = [] {
    unsigned n = g_wanted.load();
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    return new Pool(n - 1);
  }();
  return *p;
}

}  // namespace

void run(std::size_t count, const std::function<void(std::size_t)>& item) {
  if (count == 0) return;
  if (count == 1) {
    item(0);
    return;
  }
  pool().run(count, item);
}

void set_threads_ForTesting(unsigned threads) { g_wanted = threads; }
unsigned threads() { return pool().helpers() + 1; }

}  // namespace varnel::offline_mt::text_pool
