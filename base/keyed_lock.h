// One lock per key, alive only while a caller holds or waits for it:
// callers on the same key take turns, callers on different keys never wait
// for each other, and the table never grows past the keys in use. Callers
// that find the work done once they hold the key skip it (a single flight
// per key). Any thread.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/mutex.h"

namespace varnel::base {

template <class Key, class Hash = std::hash<Key>>
class KeyedLocks {
  struct Slot {
    std::mutex mu;
  };

 public:
  // Holds the key's lock for its scope.
  class Hold {
   public:
    Hold(KeyedLocks& locks, const Key& key) : locks_(locks), key_(key) {
      {
        MutexLock lock(locks_.mu_);
        auto& slot = locks_.slots_[key_];
        if (!slot) slot = std::make_shared<Slot>();
        slot_ = slot;
      }
      slot_->mu.lock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      slot_->mu.unlock();
      MutexLock lock(locks_.mu_);
      auto it = locks_.slots_.find(key_);
      slot_.reset();
      // The table's own reference is the last: nobody holds or waits.
      if (it != locks_.slots_.end() && it->second.use_count() == 1) locks_.slots_.erase(it);
    }

   private:
    KeyedLocks& locks_;
    Key key_;
    std::shared_ptr<Slot> slot_;
  };

  // Keys held or waited for (tests).
  std::size_t size() {
    MutexLock lock(mu_);
    return slots_.size();
  }

 private:
  Mutex mu_;
  std::unordered_map<Key, std::shared_ptr<Slot>, Hash> slots_ GUARDED_BY(mu_);
};

}  // namespace varnel::base
