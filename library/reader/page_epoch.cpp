/*
 * Keeps one process-wide function pointer in an atomic, so that installing the source and reading
 * the epoch need no lock.
 */
#include "library/reader/page_epoch.h"

#include <atomic>

namespace varnel::library {
namespace {
// Initialized at compile time, so a call made during static initialization already finds null.
constinit std::atomic<PageEpochSource> g_source{nullptr};
}  // namespace

void set_page_epoch_source(PageEpochSource source) { g_source.store(source, std::memory_order_release); }

std::uint64_t page_epoch() {
  // Loaded once, so the null test and the call use the same pointer even if another is installed
  // in between.
  PageEpochSource source = g_source.load(std::memory_order_acquire);
  return source ? source() : 0;
}

}  // namespace varnel::library
