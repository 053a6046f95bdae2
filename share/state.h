// Managed state of Varnel Share: the running share service, if any.
#pragma once

#include <memory>
#include <mutex>

namespace varnel {
struct ShareState {
  std::mutex mu;
  std::shared_ptr<void> service;
};
}  // namespace varnel
