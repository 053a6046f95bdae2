// The offline translation worker: one thread, "offline-mt", started by the
// first job and kept for the process, serves jobs one at a time in arrival
// order. A job's texts are translated in parallel on the text pool; up to
// four loaded engines (each a mapped model with its vocabularies) are kept,
// least recently used dropped first. The engine cache belongs to the thread
// and needs no lock; `WORKER` guards only starting the thread and queueing.
//
// An engine that stops inside a translation fails only the job in flight
// ("The built-in translator stopped."); later jobs are served.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt/registry.h"
#include "shell/result.h"

namespace varnel::offline_mt {

using Texts = std::vector<std::string>;

inline constexpr const char* kStopped = "The built-in translator stopped.";
inline constexpr const char* kNotInstalled = "offlineNotInstalled";
inline constexpr std::size_t kEngineCacheSize = 4;

// One translation per text, in order, or a failure text. Blocks until the
// worker answers; any thread, any number at once.
Result<Texts> translate(const Texts& texts, std::string_view source, std::string_view target);

// Has the worker drop its engines of `leg` (every engine without one) and
// waits until it has. Returns at once when the worker cannot be reached.
void forget_engines(const std::optional<Leg>& leg);

// The legs whose engines the worker holds, least recently used first.
std::vector<Leg> cached_legs_ForTesting();

}  // namespace varnel::offline_mt
