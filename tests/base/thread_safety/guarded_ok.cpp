// Compiles under -Werror=thread-safety: every access holds the mutex.
#include "base/mutex.h"

namespace {
varnel::base::Mutex mu;
int counter GUARDED_BY(mu) = 0;
}  // namespace

int bump() {
  varnel::base::MutexLock lock(mu);
  return ++counter;
}
