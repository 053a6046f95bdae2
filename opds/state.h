// Managed state of the OPDS server and of the relay agent.
#pragma once

#include <memory>
#include <mutex>

#include "base/mutex.h"

namespace varnel {
namespace opds {
struct Running;
}
struct OpdsServer {
  base::Mutex mu;
  std::shared_ptr<opds::Running> running GUARDED_BY(mu);  // none while stopped
};
struct TunnelAgent {
  std::mutex mu;
  std::shared_ptr<void> agent;
};
}  // namespace varnel
