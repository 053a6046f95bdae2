/*
 * Admits decompression work in ticket order: a caller of acquire draws a ticket, sleeps until it
 * is served and its bytes fit, and gets a Lease whose destructor calls release and wakes the
 * waiters.
 */
#include "library/pages/read_budget.h"

#include <algorithm>

namespace varnel::library {

DecompressBudget::Lease::~Lease() {
  // A moved-from lease has a null budget_, so the bytes go back once.
  if (budget_) budget_->release(bytes_);
}

DecompressBudget::Lease DecompressBudget::acquire(std::uint64_t bytes) {
  // Without this cap, a request above capacity_ could never meet the wait condition and would
  // block the tickets behind it.
  bytes = std::min(bytes, capacity_);
  {
    base::MutexLock lock(mu_);
    // A small request behind a large one waits its turn even if it would fit now; otherwise a
    // stream of small ones could starve the large one.
    const std::uint64_t ticket = next_ticket_++;
    while (ticket != serving_ || in_use_ + bytes > capacity_) cv_.wait(lock);
    in_use_ += bytes;
    ++serving_;
  }
  cv_.notify_all();  // the next ticket may fit too
  return Lease(this, bytes);
}

void DecompressBudget::release(std::uint64_t bytes) {
  {
    base::MutexLock lock(mu_);
    in_use_ -= bytes;
  }
  cv_.notify_all();
}

std::uint64_t DecompressBudget::in_use() const {
  base::MutexLock lock(mu_);
  return in_use_;
}

DecompressBudget& decompress_budget() {
  static DecompressBudget budget(320ull << 20);
  return budget;
}

}  // namespace varnel::library
