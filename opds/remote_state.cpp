/*
 * Fills the request queues and reads the client log, all held in RemoteState. A request is checked
 * first, then put into its queue under that queue's own lock, where a repeat is folded into what
 * is already waiting. False means the request was refused; a repeat still counts as accepted.
 */
#include "opds/remote_state.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/utf8.h"

namespace varnel::opds {

std::uint64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before the epoch gives 0, as a negative count cast to unsigned would be huge.
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

bool same_target(const std::string& id_a, const std::optional<std::uint64_t>& vol_a, const Chapters& ch_a,
                 const std::string& id_b, const std::optional<std::uint64_t>& vol_b, const Chapters& ch_b) {
  // Absent equals absent but not volume 0, and chapters must match in order too: [1, 2] is not [2,
  // 1].
  return id_a == id_b && vol_a == vol_b && ch_a == ch_b;
}

namespace {

bool blank(const std::string& id) { return base::trim_white_space(id).empty(); }

template <std::size_t N>
bool one_of(const std::string& v, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

constexpr std::array<std::string_view, 6> kTaskKinds = {"flow",     "dedup",       "organize",
                                                        "optimize", "source_link", "dedup_delete"};
constexpr std::array<std::string_view, 4> kControlActions = {"pause", "resume", "cancel", "clear"};

}  // namespace

bool add_task(RemoteState& s, TaskReq task) {
  if (blank(task.id) || !one_of(task.kind, kTaskKinds)) return false;
  task.at = unix_now();
  s.tasks.with([&](std::vector<TaskReq>& q) {
    // The id alone decides, whatever the kind; the task already waiting stays and the new one is
    // dropped.
    if (std::none_of(q.begin(), q.end(), [&](const TaskReq& t) { return t.id == task.id; }))
      q.push_back(std::move(task));
  });
  return true;
}

bool add_download(RemoteState& s, DownloadReq req) {
  if (blank(req.id)) return false;
  req.at = unix_now();
  s.pending.with([&](std::vector<DownloadReq>& q) {
    bool waiting = std::any_of(q.begin(), q.end(), [&](const DownloadReq& r) {
      return same_target(r.id, r.vol, r.chapters, req.id, req.vol, req.chapters);
    });
    if (!waiting) q.push_back(std::move(req));
  });
  return true;
}

bool handle_control_request(RemoteState& s, DownloadControl control) {
  if (blank(control.id) || !one_of(control.action, kControlActions)) return false;
  s.controls.with([&](std::vector<DownloadControl>& q) {
    // The newest action wins: resume after pause for the same target leaves just resume, at the
    // end of the queue. `control` must not be moved from until this comparison is done.
    std::erase_if(q, [&](const DownloadControl& c) {
      return same_target(c.id, c.vol, c.chapters, control.id, control.vol, control.chapters);
    });
    q.push_back(std::move(control));
  });
  return true;
}

std::vector<ClientInfo> recent_clients(RemoteState& s, std::uint64_t now) {
  std::vector<ClientInfo> out;
  s.clients.with([&](const ClientLog& log) {
    for (const auto& [key, info] : log) {
      // A last_seen ahead of `now` counts as age 0 instead of wrapping round. With now 1000, a
      // client seen at 700 is listed and one seen at 699 is not.
      std::uint64_t age = now > info.last_seen ? now - info.last_seen : 0;
      if (age <= 300) out.push_back(info);
    }
  });
  // Sorted after the lock is released, on the copies; clients seen in the same second keep the
  // log's key order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ClientInfo& a, const ClientInfo& b) { return a.last_seen > b.last_seen; });
  return out;
}

}  // namespace varnel::opds
