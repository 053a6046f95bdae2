#include "shell/runtime.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "shell/log.h"

namespace varnel {

struct ThreadPool::Impl {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool stop = false;
  std::vector<std::thread> threads;
};

ThreadPool::ThreadPool(std::string name, unsigned threads) : impl_(std::make_unique<Impl>()) {
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    impl_->threads.emplace_back([impl = impl_.get(), name] {
      for (;;) {
        Job job;
        {
          std::unique_lock lock(impl->mu);
          impl->cv.wait(lock, [&] { return impl->stop || !impl->jobs.empty(); });
          if (impl->jobs.empty()) return;
          job = std::move(impl->jobs.front());
          impl->jobs.pop_front();
        }
        try {
          job();
        } catch (...) {
          log_line(name, "job ended abnormally: " + runtime::current_exception_text());
        }
      }
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  for (auto& t : impl_->threads) t.join();
}

void ThreadPool::post(Job job) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->jobs.push_back(std::move(job));
  }
  impl_->cv.notify_one();
}

namespace {
constexpr auto kPollWindow = std::chrono::microseconds(60);

template <class F>
bool poll_for(F ready) {
  auto until = std::chrono::steady_clock::now() + kPollWindow;
  do {
    if (ready()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}
}  // namespace

void wait_briefly_then_block(std::atomic<bool>& ready, std::mutex& mu, std::condition_variable& cv) {
  if (poll_for([&] { return ready.load(std::memory_order_acquire); })) return;
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return ready.load(std::memory_order_acquire); });
}

void MainLoop::post(Job job) {
  {
    std::lock_guard lock(mu_);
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
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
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
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

namespace runtime {
namespace {

std::mutex g_poster_mutex;
std::function<void(Job)> g_poster;

unsigned hw() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace

void set_main_poster(std::function<void(Job)> poster) {
  std::lock_guard lock(g_poster_mutex);
  g_poster = std::move(poster);
}

void post_main(Job job) {
  std::function<void(Job)> poster;
  {
    std::lock_guard lock(g_poster_mutex);
    poster = g_poster;
  }
  if (poster) {
    poster(std::move(job));
  } else {
    // No host loop yet (unit tests): run on the async pool instead.
    async_pool().post(std::move(job));
  }
}

ThreadPool& async_pool() {
  static ThreadPool pool("async", std::max(2u, hw()));
  return pool;
}

ThreadPool& blocking_pool() {
  // Disk and network waits dominate, so allow more threads than cores.
  static ThreadPool pool("blocking", std::max(8u, hw() * 2));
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
