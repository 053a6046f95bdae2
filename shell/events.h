// Events from the backend to every host's listeners.
//
// emit() may be called from any thread. Listeners run synchronously on the
// emitting thread, so events from one thread reach each listener in the
// order emitted. A listener that throws is ignored; emission never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::events {

using Listener = std::function<void(const std::string& name, const nlohmann::ordered_json& payload)>;

// Returns an id for unsubscribe().
int subscribe(Listener listener);
void unsubscribe(int id);

void emit(const std::string& name, const nlohmann::ordered_json& payload = nullptr);

// The progress payload the long tools share: {done, total, label} in that
// order.
nlohmann::ordered_json progress_payload(std::uint64_t done, std::uint64_t total, const std::string& label);

}  // namespace varnel::events
