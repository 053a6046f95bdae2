// Managed state of the OPDS server and of the relay agent.
#pragma once

#include <memory>
#include <mutex>

namespace varnel {
struct OpdsServer {
  std::mutex mu;
  std::shared_ptr<void> server;
};
struct TunnelAgent {
  std::mutex mu;
  std::shared_ptr<void> agent;
};
}  // namespace varnel
