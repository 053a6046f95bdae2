/*
 * Keeps a map from device id to fingerprint in step with a JSON file. Each public method locks,
 * reloads the map, then looks up or changes it; check() and forget() write the whole map back when
 * they change it.
 */
#include "share/known_devices.h"

#include <nlohmann/json.hpp>

#include "base/read_file.h"
#include "share/identity.h"
#include "share/records.h"
#include "shell/log.h"

namespace varnel::share {

void KnownDevices::load() {
  // Cleared first, so entries another instance has removed from the file do not linger here.
  pins_.clear();
  auto text = base::read_file(path_);
  if (!text) return;
  auto j = parse_strict(*text);
  if (!j || !j->is_object()) {
    // Refusing every peer for a damaged file would be worse than starting over.
    log_line("Varnel Share", "unreadable " + path_.string() + ", forgetting known devices");
    return;
  }
  for (auto it = j->begin(); it != j->end(); ++it)
    if (it->is_string()) pins_[it.key()] = it->get<std::string>();
}

Result<void> KnownDevices::save() {
  json j = json::object();
  for (const auto& [id, fp] : pins_) j[id] = fp;
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return fail(ec.message());
  return write_private_file(path_, j.dump());
}

Result<KnownDevices::Verdict> KnownDevices::check(const std::string& id, const std::string& fp) {
  base::MutexLock lock(mu_);
  load();
  auto it = pins_.find(id);
  if (it != pins_.end()) return it->second == fp ? Verdict::Same : Verdict::Changed;
  pins_[id] = fp;
  // A failed write takes the new entry back out, so the id does not count as known without being
  // on disk.
  if (auto saved = save(); !saved) {
    pins_.erase(id);
    return fail(saved.error());
  }
  return Verdict::First;
}

bool KnownDevices::pinned(const std::string& id) {
  base::MutexLock lock(mu_);
  load();
  return pins_.count(id) > 0;
}

Result<bool> KnownDevices::forget(const std::string& id) {
  base::MutexLock lock(mu_);
  load();
  auto it = pins_.find(id);
  if (it == pins_.end()) return false;
  // Copied before the erase so the entry can be put back if saving fails.
  std::string fp = it->second;
  pins_.erase(it);
  if (auto saved = save(); !saved) {
    pins_[id] = fp;
    return fail(saved.error());
  }
  return true;
}

}  // namespace varnel::share
