#include "translate/ocr/crew.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "translate/ocr/lang.h"
#include "translate/ocr/recognizer.h"

namespace varnel::ocr {
namespace {

constexpr std::size_t kMostHelpers = 3;

// Threads of all crews alive, callers included.
std::atomic<std::size_t> g_crew_threads{0};

thread_local Crew* t_crew = nullptr;

}  // namespace

struct Crew::State {
  base::Mutex mu;
  base::CondVar wake, finished;
  std::uint64_t batch GUARDED_BY(mu) = 0;
  const std::function<void(std::size_t)>* fn GUARDED_BY(mu) = nullptr;
  std::size_t n GUARDED_BY(mu) = 0;
  std::size_t working GUARDED_BY(mu) = 0;  // helpers inside the batch
  bool stop GUARDED_BY(mu) = false;
  std::exception_ptr error GUARDED_BY(mu);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  std::size_t counted = 0;  // threads this crew adds to g_crew_threads
  Crew* outer = nullptr;    // the thread's crew before this one

  // Takes items until none is left.
  void work(const std::function<void(std::size_t)>& f, std::size_t count) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        f(i);
      } catch (...) {
        base::MutexLock lock(mu);
        if (!error) error = std::current_exception();
      }
    }
  }

  void helper(const std::string& lang) {
    LANG = lang;
    // The engine this thread will use, made now rather than at its first item.
    warm_engine(recognition_code(LANG));
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void(std::size_t)>* f = nullptr;
      std::size_t count = 0;
      {
        base::MutexLock lock(mu);
        while (!stop && batch == seen) wake.wait(lock);
        if (stop) return;
        seen = batch;
        f = fn, count = n;
        if (!f) continue;
        ++working;
      }
      work(*f, count);
      base::MutexLock lock(mu);
      if (--working == 0) finished.notify_all();
    }
  }
};

Crew::Crew() : state_(std::make_unique<State>()) {
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  // Cores taken: by the crews of this process, or by anything else running
  // on the machine (the last minute's load), whichever is more.
  std::size_t taken = g_crew_threads.fetch_add(1) + 1;
  if (double load[1]; getloadavg(load, 1) == 1 && load[0] > 0)
    taken = std::max(taken, static_cast<std::size_t>(load[0] + 0.5));
  const std::size_t free = cores > taken ? cores - taken : 0;
  // Engines idle beyond the caller's, and one more: a process that reads
  // one page makes one engine for a helper, a running one grows its
  // engines page by page.
  const std::size_t idle = idle_engines(recognition_code(LANG));
  const std::size_t helpers = std::min({kMostHelpers, free, (idle > 0 ? idle - 1 : 0) + 1});
  g_crew_threads.fetch_add(helpers);
  state_->counted = helpers + 1;
  for (std::size_t i = 0; i < helpers; ++i) {
    try {
      state_->threads.emplace_back([s = state_.get(), lang = LANG] { s->helper(lang); });
    } catch (...) {
      break;  // fewer helpers: the caller does more of the work
    }
  }
  state_->outer = t_crew;
  t_crew = this;
}

Crew::~Crew() {
  {
    base::MutexLock lock(state_->mu);
    state_->stop = true;
    state_->wake.notify_all();
  }
  for (auto& t : state_->threads) t.join();
  g_crew_threads.fetch_sub(state_->counted);
  t_crew = state_->outer;
}

std::size_t Crew::helpers() const { return state_->threads.size(); }

void Crew::run(std::size_t n, const std::function<void(std::size_t)>& fn) {
  State& s = *state_;
  {
    base::MutexLock lock(s.mu);
    s.fn = &fn;
    s.n = n;
    s.next.store(0);
    s.error = nullptr;
    ++s.batch;
    s.wake.notify_all();
  }
  s.work(fn, n);
  std::exception_ptr error;
  {
    base::MutexLock lock(s.mu);
    while (s.working > 0) s.finished.wait(lock);
    // A helper waking after this sees no batch to join.
    s.fn = nullptr;
    s.n = 0;
    error = s.error;
  }
  if (error) std::rethrow_exception(error);
}

Crew* crew() { return t_crew; }

void each(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (Crew* c = crew(); c && c->helpers() > 0 && n > 1) return c->run(n, fn);
  for (std::size_t i = 0; i < n; ++i) fn(i);
}

}  // namespace varnel::ocr
