// One budget for the bytes being decompressed at once, shared by every
// reader of archive entries in the process: page requests, thumbnails,
// extraction and the tools. A read asks for its entry's size before it
// allocates and waits, first come first served, while the bytes already
// granted would pass the budget; an entry larger than the whole budget is
// granted all of it. Bytes a caller keeps after the read are no longer
// counted. Any thread; a waiting caller blocks.
#pragma once

#include <cstdint>

#include "base/mutex.h"

namespace varnel::library {

class DecompressBudget {
 public:
  explicit DecompressBudget(std::uint64_t capacity) : capacity_(capacity) {}
  DecompressBudget(const DecompressBudget&) = delete;
  DecompressBudget& operator=(const DecompressBudget&) = delete;

  // Returns the granted bytes when it goes.
  class Lease {
   public:
    Lease(Lease&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_) { o.budget_ = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    friend class DecompressBudget;
    Lease(DecompressBudget* b, std::uint64_t n) : budget_(b), bytes_(n) {}
    DecompressBudget* budget_;
    std::uint64_t bytes_;
  };

  Lease acquire(std::uint64_t bytes) EXCLUDES(mu_);
  std::uint64_t in_use() const EXCLUDES(mu_);
  std::uint64_t capacity() const { return capacity_; }

 private:
  void release(std::uint64_t bytes) EXCLUDES(mu_);

  const std::uint64_t capacity_;
  mutable base::Mutex mu_;
  base::CondVar cv_;
  std::uint64_t in_use_ GUARDED_BY(mu_) = 0;
  std::uint64_t next_ticket_ GUARDED_BY(mu_) = 0;
  std::uint64_t serving_ GUARDED_BY(mu_) = 0;
};

// The process's budget: 320 MiB, room for one entry of the largest size
// read (256 MiB) beside ordinary pages.
DecompressBudget& decompress_budget();

}  // namespace varnel::library
