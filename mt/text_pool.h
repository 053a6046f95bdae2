// The process-wide pool that translates the texts of one job in parallel:
// a fixed set of threads started on first use and kept for the process.
// `run(n, item)` calls item(i) for every i below n, on the pool's threads
// and the calling thread, and returns when all have finished; calls from
// several threads take turns. Any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace varnel::offline_mt::text_pool {

void run(std::size_t count, const std::function<void(std::size_t)>& item);

// The number of threads (the caller included); set before first use, or
// the number of processors.
void set_threads_ForTesting(unsigned threads);
unsigned threads();

}  // namespace varnel::offline_mt::text_pool
