// Process-wide managed state, registered once per type in start-up order and
// handed to commands by type. A second registration of a type, or a lookup
// of a type never registered, is a programming error and aborts.
#pragma once

#include <memory>
#include <typeindex>
#include <vector>

#include "base/mutex.h"

namespace varnel {

class StateRegistry {
 public:
  template <class T, class... A>
  T& manage(A&&... args) {
    base::MutexLock lock(mu_);
    for (auto& e : entries_)
      if (e.type == typeid(T)) fatal_duplicate(typeid(T).name());
    auto holder = std::make_shared<T>(std::forward<A>(args)...);
    T& ref = *holder;
    entries_.push_back({typeid(T), holder});
    return ref;
  }

  template <class T>
  T& get() {
    base::MutexLock lock(mu_);
    for (auto& e : entries_)
      if (e.type == typeid(T)) return *static_cast<T*>(e.ptr.get());
    fatal_missing(typeid(T).name());
  }

  template <class T>
  bool has() {
    base::MutexLock lock(mu_);
    for (auto& e : entries_)
      if (e.type == typeid(T)) return true;
    return false;
  }

  // Registration order, for start-up checks.
  std::vector<std::type_index> order() {
    base::MutexLock lock(mu_);
    std::vector<std::type_index> out;
    for (auto& e : entries_) out.push_back(e.type);
    return out;
  }

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> ptr;
  };
  [[noreturn]] static void fatal_duplicate(const char* name);
  [[noreturn]] static void fatal_missing(const char* name);

  base::Mutex mu_;
  std::vector<Entry> entries_ GUARDED_BY(mu_);
};

}  // namespace varnel
