#include "shell/events.h"

#include <memory>
#include <mutex>
#include <vector>

namespace varnel::events {
namespace {

struct Entry {
  int id;
  std::shared_ptr<Listener> fn;
};

std::mutex g_listeners_mutex;
std::vector<Entry> g_listeners;
int g_next_id = 1;

}  // namespace

int subscribe(Listener listener) {
  std::lock_guard lock(g_listeners_mutex);
  int id = g_next_id++;
  g_listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
  return id;
}

void unsubscribe(int id) {
  std::lock_guard lock(g_listeners_mutex);
  std::erase_if(g_listeners, [id](const Entry& e) { return e.id == id; });
}

void emit(const std::string& name, const nlohmann::ordered_json& payload) {
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(g_listeners_mutex);
    targets.reserve(g_listeners.size());
    for (auto& e : g_listeners) targets.push_back(e.fn);
  }
  for (auto& fn : targets) {
    try {
      (*fn)(name, payload);
    } catch (...) {
    }
  }
}

}  // namespace varnel::events
