// The ONNX runtime worker: a Node process of ours (worker.mjs beside the
// runtime package) that holds one model session and runs it for each
// chunk. It is started on first use, restarted when it has died, and
// stopped at exit. Requests take turns on its pipe. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/kokoro/engine.h"
#include "shell/result.h"

namespace varnel::kokoro::runtime {

// Node is on the search path and the runtime package is installed.
bool present();

// The model's first output for these inputs, as 32-bit floats. Failure
// texts are the runtime's own.
Result<std::vector<float>> run(const Engine& engine, const std::vector<std::int64_t>& tokens,
                               const std::vector<float>& style, float speed);

// Ends the worker (at exit, and in tests).
void stop();
// The worker's process id, or -1 when none runs.
int pid_ForTesting();
// The folder holding worker.mjs and the runtime package.
std::string dir();

}  // namespace varnel::kokoro::runtime
