// The application handle that commands and hooks receive: managed state,
// event emission and the host's window and process controls. One instance
// lives for the whole process; hosts fill in the controls they support.
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "shell/events.h"
#include "shell/state.h"

namespace varnel {

// Close requests hide the window while this is true.
struct CloseToTray {
  std::atomic<bool> enabled{true};
};

// Files handed over by the system, waiting for take_open_files.
struct PendingOpenFiles {
  base::Mutex mu;
  std::vector<std::string> paths GUARDED_BY(mu);
};

struct HostControls {
  std::function<void()> restart;      // end the loop as on quit, then start again
  std::function<void(int)> exit;      // end the loop with an exit code
  std::function<void()> reveal_main;  // show, unminimise and focus "main"; any thread
};

class App {
 public:
  StateRegistry& states() { return states_; }
  template <class T>
  T& state() {
    return states_.get<T>();
  }

  void emit(const std::string& name, const nlohmann::ordered_json& payload = nullptr) { events::emit(name, payload); }

  HostControls& host() { return host_; }
  void reveal_main() {
    if (host_.reveal_main) host_.reveal_main();
  }

 private:
  StateRegistry states_;
  HostControls host_;
};

// The process-wide application handle.
App& app();

}  // namespace varnel
