/*
 * Tunes glibc's malloc once through mallopt, and separately starts a detached thread that trims
 * the heap whenever enough free bytes have piled up.
 */
#include "shell/memory.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace varnel::memory {

namespace {
constexpr int kArenas = 4;
constexpr int kMmapThreshold = 512 * 1024;
constexpr std::size_t kTrimAbove = 8u << 20;  // free bytes held before a trim
constexpr auto kTrimEvery = std::chrono::seconds(5);
}  // namespace

void bound_heap() {
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

void start_heap_trimmer() {
  static std::once_flag once;
  std::call_once(once, [] {
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so everything is blocked before it starts;
    // the caller's own mask returns afterwards, even if creation throws.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread([] {
        for (;;) {
          std::this_thread::sleep_for(kTrimEvery);
          if (mallinfo2().fordblks > kTrimAbove) malloc_trim(0);
        }
      }).detach();
    } catch (...) {
      // No thread: the heap is only not trimmed.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  });
}

}  // namespace varnel::memory
