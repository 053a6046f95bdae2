// A worker pool built for one call: the library scans and cover priming each
// read a list of folders on min(processors, 4) threads of their own, apart
// from the runtime's blocking pool, because series reads are disk-bound and
// the library may sit on a network share.
//
// for_each_parallel runs `item(i)` once for every i below `count`, each
// worker taking the next index when it is free, and returns after all have
// finished. It fails with the system's text when the threads cannot be
// started (then no item has run), or with the text of the first exception
// an item threw (the other items still run). Any thread.
#pragma once

#include <cstddef>
#include <functional>

#include "shell/result.h"

namespace varnel::library {

// min(available processors, 4); 1 when the count cannot be read.
unsigned scan_worker_count();

// The workers of a tool's run asked for `wanted` threads: processors − 1
// (at least 1) when `wanted` is 0, else the smaller of the two.
unsigned tool_worker_count(unsigned wanted, unsigned processors);

Result<void> for_each_parallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& item);

}  // namespace varnel::library
