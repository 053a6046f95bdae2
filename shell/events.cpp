/*
 * Keeps one process-wide list of listeners and calls them for an emitted event. A single mutex
 * guards the list and the id counter. emit() copies the shared pointers under the lock and calls
 * them after releasing it, so a listener may itself subscribe, unsubscribe or emit.
 */
#include "shell/events.h"

#include <memory>
#include <vector>

#include "base/mutex.h"

namespace varnel::events {
namespace {

struct Entry {
  int id;
  std::shared_ptr<Listener> fn;
};

base::Mutex g_listeners_mutex;
std::vector<Entry> g_listeners GUARDED_BY(g_listeners_mutex);
int g_next_id GUARDED_BY(g_listeners_mutex) = 1;

}  // namespace

int subscribe(Listener listener) {
  base::MutexLock lock(g_listeners_mutex);
  int id = g_next_id++;
  g_listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
  return id;
}

void unsubscribe(int id) {
  base::MutexLock lock(g_listeners_mutex);
  std::erase_if(g_listeners, [id](const Entry& e) { return e.id == id; });
}

void emit(const std::string& name, const nlohmann::ordered_json& payload) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    base::MutexLock lock(g_listeners_mutex);
    targets.reserve(g_listeners.size());
    for (auto& e : g_listeners) targets.push_back(e.fn);
  }
  // A listener unsubscribed after the copy can still be called by this emission; the shared
  // pointer keeps its function alive until then.
  for (auto& fn : targets) {
    try {
      (*fn)(name, payload);
    } catch (...) {
    }
  }
}

nlohmann::ordered_json progress_payload(std::uint64_t done, std::uint64_t total, const std::string& label) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["done"] = done;
  payload["total"] = total;
  payload["label"] = label;
  return payload;
}

}  // namespace varnel::events
