// Keeps the heap of a long-running host near what it uses. glibc gives
// each busy thread an arena of its own and, after a large block is freed,
// raises its mmap threshold so later large blocks (pages, decoded tiles)
// come from the arenas too; freed, they stay resident. Any thread.
#pragma once

namespace varnel::memory {

// Few arenas and a fixed mmap threshold. Call first thing in main, before
// any thread starts.
void bound_heap();

// A background thread that hands free heap memory back to the system every
// few seconds once enough has piled up. It takes no signals.
void start_heap_trimmer();

}  // namespace varnel::memory
