// The remote-control state of one running catalog server: what the
// interface publishes for the phone, the three queues the phone fills and
// the interface drains, and the client log.
//
// Every slot has a mutex of its own, held only to copy, swap or update it;
// nothing here holds two slots at once. Commands reach the state through
// the server's managed state (commands.cpp); request threads through their
// context. Any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "opds/records.h"

namespace varnel::opds {

// One slot: a value behind its own mutex.
template <class T>
class Slot {
 public:
  T copy() {
    return g_.with([](T& v) { return v; });
  }
  void replace(T value) {
    g_.with([&](T& v) { v = std::move(value); });
  }
  T take() {
    return g_.with([](T& v) { return std::exchange(v, T{}); });
  }
  // Runs f(value) under the slot's mutex.
  template <class F>
  decltype(auto) with(F&& f) {
    return g_.with(std::forward<F>(f));
  }

 private:
  base::Guarded<T> g_;
};

struct RemoteState {
  Slot<ClientLog> clients;
  Slot<std::vector<DownloadReq>> pending;
  Slot<std::vector<DownloadControl>> controls;
  Slot<std::vector<DownloadStatus>> downloads;
  Slot<std::vector<ActivityRecord>> activity;
  Slot<std::vector<TaskReq>> tasks;
  Slot<std::vector<TaskStatus>> task_statuses;
  Slot<std::vector<std::string>> organizable;
  Slot<json> tools;
  Slot<std::optional<json>> reader;
  Slot<std::optional<json>> music;
};

// Whole seconds since 1970; 0 before it.
std::uint64_t unix_now();

// Same id, same volume (both null or equal) and same chapters (both null or
// equal position by position).
bool same_target(const std::string& id_a, const std::optional<std::uint64_t>& vol_a, const Chapters& ch_a,
                 const std::string& id_b, const std::optional<std::uint64_t>& vol_b, const Chapters& ch_b);

// The adding rules of the three queues. False when the record is refused
// (blank id, unknown kind or action); otherwise it is stamped (tasks and
// download requests get `at` = now) and queued unless an equal one waits.
bool add_task(RemoteState& s, TaskReq task);
bool add_download(RemoteState& s, DownloadReq req);
// A control first removes every waiting control for the same target.
bool handle_control_request(RemoteState& s, DownloadControl control);

// Clients seen within the last 300 seconds of `now`, newest first.
std::vector<ClientInfo> recent_clients(RemoteState& s, std::uint64_t now);

}  // namespace varnel::opds
