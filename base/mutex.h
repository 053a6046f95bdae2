// A mutex the thread-safety analysis knows, its scoped lock, and a
// condition variable that waits on that lock. Values a mutex guards are
// declared GUARDED_BY(mu), so an unguarded access fails a Clang build.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace varnel::base {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` for its scope; unlock()/lock() let a caller step out briefly.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  friend class CondVar;
  Mutex& mu_;
  bool held_ = true;
};

// Waits release the lock while blocked and hold it again on return, so to
// the analysis the lock is held throughout. Test the condition in a loop
// around wait() in the caller, where the analysis sees the lock held.
class CondVar {
 public:
  void wait(MutexLock& lock) {
    std::unique_lock<std::mutex> u(lock.mu_.mu_, std::adopt_lock);
    cv_.wait(u);
    u.release();
  }
  // False when the time ran out.
  template <class Rep, class Period>
  bool wait_for(MutexLock& lock, std::chrono::duration<Rep, Period> d) {
    std::unique_lock<std::mutex> u(lock.mu_.mu_, std::adopt_lock);
    bool woken = cv_.wait_for(u, d) == std::cv_status::no_timeout;
    u.release();
    return woken;
  }
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

// A value that is read or written only under its own mutex.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs f(value) under the mutex and returns what f returns.
  template <class F>
  decltype(auto) with(F&& f) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return f(value_);
  }

 private:
  Mutex mu_;
  T value_ GUARDED_BY(mu_);
};

}  // namespace varnel::base
