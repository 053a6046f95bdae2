// The three places code runs.
//
// - main: the host's event loop thread. Sync commands and the front half
//   of scheme requests run here. Hosts install their own poster (GTK's main
//   context, or the headless MainLoop below).
// - async pool: short tasks (async commands that wait on the network).
// - blocking pool: file and CPU work (blocking commands, scheme answers).
//
// A job that throws never takes a pool thread down; the caller's failure
// callback gets the exception text instead. Jobs often wait (on a disk, the
// network, or a gate such as the thumbnail limit), so a pool whose threads
// are all busy starts another one, up to a high cap, rather than queue the
// new job behind the waiting ones; threads beyond the base count end after
// a while without work. All functions are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "base/mutex.h"

namespace varnel {

using Job = std::function<void()>;

class ThreadPool {
 public:
  // `threads` are kept for the pool's life once started (each on a job that
  // found no idle thread); up to `max_threads` in all run while jobs wait
  // for a thread (0: never more than `threads`).
  ThreadPool(std::string name, unsigned threads, unsigned max_threads = 0,
             std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(Job job);
  // Threads running now, idle ones included.
  unsigned threads() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A plain loop for hosts without a native event loop (--invoke, --serve).
// After a job it polls briefly before sleeping, since commands from the
// interface tend to come in bursts and a sleeping thread is slow to wake.
class MainLoop {
 public:
  void post(Job job);
  // Runs jobs on the calling thread until quit() is called.
  void run();
  void quit();

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  bool quit_ GUARDED_BY(mu_) = false;
  std::atomic<int> pending_{0};
};

// Waits for `ready` to turn true: polls for a moment, then sleeps on `cv`.
void wait_briefly_then_block(std::atomic<bool>& ready, base::Mutex& mu, base::CondVar& cv);

namespace runtime {

// Installs how jobs reach the main thread. Called once by the host before
// any command runs.
void set_main_poster(std::function<void(Job)> poster);
void post_main(Job job);

ThreadPool& async_pool();
ThreadPool& blocking_pool();

// Runs `work` on the blocking pool; `done` gets its outcome: an empty text
// on success, else the failure text of a job that ended abnormally.
void run_blocking(Job work, std::function<void(std::string)> done);

// Text for a job that ended abnormally with the current exception.
std::string current_exception_text();

}  // namespace runtime
}  // namespace varnel
