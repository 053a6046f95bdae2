#include "shell/runtime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "shell/log.h"

namespace varnel {

namespace {
constexpr auto kPollWindow = std::chrono::microseconds(60);
// A pool thread that just ran a job looks for the next this long before
// sleeping: commands come in bursts, and a sleeping thread takes tens of
// microseconds to wake.
constexpr auto kPoolPollWindow = std::chrono::microseconds(100);

template <class F>
bool poll_for(F ready, std::chrono::microseconds window = kPollWindow) {
  auto until = std::chrono::steady_clock::now() + window;
  do {
    if (ready()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}
}  // namespace

struct ThreadPool::Impl {
  std::string name;
  unsigned base = 1;
  unsigned max = 1;
  std::chrono::milliseconds keep_alive{0};
  base::Mutex mu;
  base::CondVar cv;
  base::CondVar exited;
  std::deque<Job> jobs GUARDED_BY(mu);
  bool stop GUARDED_BY(mu) = false;
  unsigned live GUARDED_BY(mu) = 0;                 // threads started and not yet ended
  unsigned waiting GUARDED_BY(mu) = 0;              // threads waiting for a job, or started and not yet at one
  std::atomic<std::size_t> queued{0};               // jobs.size(), for threads polling without the lock
  std::atomic<unsigned> polling{0};                 // threads looking for a job before they sleep
  std::vector<std::thread> threads GUARDED_BY(mu);  // the base threads, joined at the end

  // Runs jobs until the pool stops or, for an extra thread, until it has
  // waited `keep_alive` without work.
  static void work(const std::shared_ptr<Impl>& self, bool extra) {
    for (bool first = true;; first = false) {
      Job job;
      if (!first) {
        // Counted as waiting while it polls, so a post neither starts a
        // thread nor wakes one for the job it will take.
        {
          base::MutexLock lock(self->mu);
          ++self->waiting;
        }
        self->polling.fetch_add(1);
        poll_for([&] { return self->queued.load(std::memory_order_acquire) > 0; }, kPoolPollWindow);
        self->polling.fetch_sub(1);
      }
      {
        base::MutexLock lock(self->mu);
        bool got = true;
        if (extra) {
          const auto until = std::chrono::steady_clock::now() + self->keep_alive;
          while (!self->stop && self->jobs.empty()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) break;
            self->cv.wait_for(lock, until - now);
          }
          got = self->stop || !self->jobs.empty();
        } else {
          while (!self->stop && self->jobs.empty()) self->cv.wait(lock);
        }
        --self->waiting;
        if (!got || self->jobs.empty()) {
          --self->live;
          self->exited.notify_all();
          return;
        }
        job = std::move(self->jobs.front());
        self->jobs.pop_front();
        self->queued.store(self->jobs.size(), std::memory_order_release);
      }
      try {
        job();
      } catch (...) {
        log_line(self->name, "job ended abnormally: " + runtime::current_exception_text());
      }
    }
  }
};

ThreadPool::ThreadPool(std::string name, unsigned threads, unsigned max_threads, std::chrono::milliseconds keep_alive)
    : impl_(std::make_shared<Impl>()) {
  if (threads == 0) threads = 1;
  impl_->name = std::move(name);
  impl_->base = threads;
  impl_->max = std::max(threads, max_threads);
  impl_->keep_alive = keep_alive;
}

ThreadPool::~ThreadPool() {
  std::vector<std::thread> base;
  {
    base::MutexLock lock(impl_->mu);
    impl_->stop = true;
    base.swap(impl_->threads);
  }
  impl_->cv.notify_all();
  for (auto& t : base) t.join();
  // Extra threads are detached; wait for them to leave their jobs.
  base::MutexLock lock(impl_->mu);
  while (impl_->live != 0) impl_->exited.wait(lock);
}

void ThreadPool::post(Job job) {
  bool spawn = false;
  bool wake = true;
  {
    base::MutexLock lock(impl_->mu);
    impl_->jobs.push_back(std::move(job));
    impl_->queued.store(impl_->jobs.size(), std::memory_order_release);
    // More queued jobs than waiting threads: every thread is busy. The base
    // threads start here too, one per job, so a pool nobody uses costs no
    // thread.
    if (impl_->jobs.size() > impl_->waiting && impl_->live < impl_->max && !impl_->stop) {
      ++impl_->live;
      ++impl_->waiting;
      if (impl_->threads.size() < impl_->base) {
        try {
          impl_->threads.emplace_back([impl = impl_] { Impl::work(impl, false); });
        } catch (...) {
          --impl_->live;
          --impl_->waiting;
        }
      } else {
        spawn = true;
      }
    }
    // Each polling thread takes a job: it stops polling before it takes
    // the lock to look at the queue, so even one that gave up finds a job
    // queued before then. Only jobs beyond them need a wake.
    wake = impl_->polling.load() < impl_->jobs.size();
  }
  if (spawn) {
    try {
      std::thread([impl = impl_] { Impl::work(impl, true); }).detach();
    } catch (...) {
      // No thread to be had: the job waits for a busy one.
      base::MutexLock lock(impl_->mu);
      --impl_->live;
      --impl_->waiting;
    }
  }
  if (wake) impl_->cv.notify_one();
}

unsigned ThreadPool::threads() const {
  base::MutexLock lock(impl_->mu);
  return impl_->live;
}

void wait_briefly_then_block(std::atomic<bool>& ready, base::Mutex& mu, base::CondVar& cv) {
  if (poll_for([&] { return ready.load(std::memory_order_acquire); })) return;
  base::MutexLock lock(mu);
  while (!ready.load(std::memory_order_acquire)) cv.wait(lock);
}

void MainLoop::post(Job job) {
  {
    base::MutexLock lock(mu_);
    jobs_.push_back(std::move(job));
  }
  pending_.fetch_add(1, std::memory_order_release);
  cv_.notify_one();
}

void MainLoop::run() {
  for (;;) {
    Job job;
    poll_for([&] { return pending_.load(std::memory_order_acquire) > 0; });
    {
      base::MutexLock lock(mu_);
      while (!quit_ && jobs_.empty()) cv_.wait(lock);
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    pending_.fetch_sub(1, std::memory_order_relaxed);
    try {
      job();
    } catch (...) {
      log_line("main", "job ended abnormally: " + runtime::current_exception_text());
    }
  }
}

void MainLoop::quit() {
  {
    base::MutexLock lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

namespace runtime {
namespace {

base::Mutex g_poster_mutex;
std::function<void(Job)> g_poster GUARDED_BY(g_poster_mutex);

unsigned hw() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace

void set_main_poster(std::function<void(Job)> poster) {
  base::MutexLock lock(g_poster_mutex);
  g_poster = std::move(poster);
}

void post_main(Job job) {
  std::function<void(Job)> poster;
  {
    base::MutexLock lock(g_poster_mutex);
    poster = g_poster;
  }
  if (poster) {
    poster(std::move(job));
  } else {
    // No host loop yet (unit tests): run on the async pool instead.
    async_pool().post(std::move(job));
  }
}

// Async commands wait on the network here; blocking ones on disks, child
// processes and the feature gates. Either kind may wait long, so both pools
// grow while every thread is taken.
constexpr unsigned kMaxPoolThreads = 512;

ThreadPool& async_pool() {
  static ThreadPool pool("async", std::max(2u, hw()), kMaxPoolThreads);
  return pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool pool("blocking", std::max(8u, hw() * 2), kMaxPoolThreads);
  return pool;
}

void run_blocking(Job work, std::function<void(std::string)> done) {
  blocking_pool().post([work = std::move(work), done = std::move(done)] {
    std::string err;
    try {
      work();
    } catch (...) {
      err = current_exception_text();
      if (err.empty()) err = "task failed";
    }
    done(std::move(err));
  });
}

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

}  // namespace runtime
}  // namespace varnel
