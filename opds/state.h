// Managed state of the OPDS server and of the relay agent.
#pragma once

#include <memory>

#include "base/mutex.h"

namespace varnel {
namespace opds {
struct Running;
struct TunnelHandle;
}  // namespace opds
struct OpdsServer {
  base::Mutex mu;
  std::shared_ptr<opds::Running> running GUARDED_BY(mu);  // none while stopped
};
struct TunnelAgent {
  base::Mutex mu;
  std::shared_ptr<opds::TunnelHandle> handle GUARDED_BY(mu);  // none while stopped
};
}  // namespace varnel
