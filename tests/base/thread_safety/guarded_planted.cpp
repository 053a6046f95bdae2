// Must fail under -Werror=thread-safety: the value is read without its mutex.
#include "base/mutex.h"

namespace {
varnel::base::Mutex mu;
int counter GUARDED_BY(mu) = 0;
}  // namespace

int peek() { return counter; }
