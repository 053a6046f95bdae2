// Managed state of the OPDS server and of the relay agent.
#pragma once

#include <memory>
#include <mutex>

namespace varnel {
namespace opds {
struct Running;
}
struct OpdsServer {
  std::mutex mu;
  std::shared_ptr<opds::Running> running;  // none while stopped; guarded by mu
};
struct TunnelAgent {
  std::mutex mu;
  std::shared_ptr<void> agent;
};
}  // namespace varnel
