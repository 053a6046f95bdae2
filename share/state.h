// Managed state of Varnel Share: the running share service, if any.
// Commands take `mu` first; request threads never take it.
#pragma once

#include <memory>

#include "base/mutex.h"
#include "shell/result.h"

namespace varnel {
namespace share {
struct Running;
struct Shared;
}  // namespace share
struct ShareState {
  base::Mutex mu;
  std::shared_ptr<share::Running> running GUARDED_BY(mu);  // none while off

  // The running service's core, or "Varnel Share is off. …"; the lock is
  // held only to take the reference.
  Result<std::shared_ptr<share::Shared>> shared();
};
}  // namespace varnel
