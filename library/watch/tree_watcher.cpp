/*
 * Watches folder trees through inotify, one watch per folder, and hands batches of changes to a
 * handler on a thread of its own. run() polls the inotify descriptor; read_events drains it into
 * handle, which queues changes by path and keeps the watch map in step as folders appear, move or
 * vanish. flush then delivers the paths that have been quiet for `window`. The maps `paths` and
 * `roots` are shared with callers of watch and guarded by `mu`, while the queues and pending moves
 * belong to the thread.
 */
#include "library/watch/tree_watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/mutex.h"

namespace varnel::library {

namespace {
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

// The slash test keeps siblings apart: "/a/bc" is not under "/a/b". A folder is not under itself,
// so callers compare for equality as well.
bool under(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}
}  // namespace

struct TreeWatcher::Impl {
  int fd = -1;
  int wake = -1;
  std::chrono::milliseconds window;
  Handler handler;
  std::thread thread;

  mutable base::Mutex mu;
  std::unordered_map<int, std::string> paths GUARDED_BY(mu);
  // Watches whose own deletion or move is reported; for a folder deeper down, the parent's watch
  // already reports it.
  std::unordered_set<int> roots GUARDED_BY(mu);

  // Owned by the watcher's thread.
  struct PathQueue {
    std::vector<Change> changes;
    Clock::time_point last;
    // Sequence number taken when the queue was started; flush orders paths by it.
    std::uint64_t first = 0;
  };
  std::unordered_map<std::string, PathQueue> queue;
  std::vector<std::string> errors;
  std::uint64_t seq = 0;
  struct PendingMove {
    std::string from;
    bool dir;
  };
  // First halves of moves by cookie, waiting for the second half.
  std::unordered_map<std::uint32_t, PendingMove> moves;

  // The thread must end before the descriptors it polls are closed. Changes still queued are not
  // delivered. Must not run on the watcher's own thread, which would then join itself.
  ~Impl() {
    if (thread.joinable()) {
      std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }

  int add_one(const std::string& path, bool follow) {
    int wd = ::inotify_add_watch(fd, path.c_str(), kMask | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW));
    if (wd >= 0) {
      base::MutexLock lock(mu);
      paths.try_emplace(wd, path);  // a folder reached twice keeps its first name
    }
    return wd;
  }

  // Watches `top` and every folder below it; the wd of `top` or -1.
  int add_tree(const std::string& top, bool follow_top) {
    // The watch is placed before the folder is listed, so a subfolder made in between appears as
    // an event, in the listing or in both. Only a failure on `top` is reported; folders below that
    // cannot be watched or opened are passed over.
    int top_wd = add_one(top, follow_top);
    if (top_wd < 0) return -1;
    std::vector<std::string> stack = {top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      DIR* d = ::opendir(dir.c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        bool is_dir = e->d_type == DT_DIR;
        std::string child = dir == "/" ? "/" + std::string(n) : dir + "/" + n;
        // Some file systems leave the type unset. lstat keeps a symbolic link to a folder from
        // counting as one, so the walk cannot loop through links.
        if (e->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir && add_one(child, false) >= 0) stack.push_back(std::move(child));
      }
      ::closedir(d);
    }
    return top_wd;
  }

  // A watch follows the folder itself across a rename, so only the stored names change: moving
  // "/a/x" to "/a/y" turns "/a/x/s" into "/a/y" plus "/s".
  void rename_tree(const std::string& from, const std::string& to) {
    base::MutexLock lock(mu);
    for (auto& [wd, p] : paths)
      if (p == from || under(p, from)) p = to + p.substr(from.size());
  }

  // Without this, folders moved out of the tree would go on reporting under their old names.
  // Events still queued for a removed watch find no entry in `paths`, and handle ignores them.
  void drop_tree(const std::string& top) {
    base::MutexLock lock(mu);
    for (auto it = paths.begin(); it != paths.end();) {
      if (it->second == top || under(it->second, top)) {
        ::inotify_rm_watch(fd, it->first);
        roots.erase(it->first);
        it = paths.erase(it);
      } else {
        ++it;
      }
    }
  }

  void enqueue(ChangeKind kind, std::vector<std::filesystem::path> ps) {
    // `ps` must not be empty. A rename with both halves is filed under its destination.
    std::string key = ps.back().string();
    PathQueue& q = queue[key];
    // Tested before the erase below, so replacing a queue's only change does not cost the path its
    // place in the order.
    if (q.changes.empty()) q.first = seq++;
    // A path written again and again (a long copy) keeps one change of
    // each kind, the latest, so its queue stays small.
    std::erase_if(q.changes, [&](const Change& c) { return c.kind == kind && c.paths == ps; });
    q.changes.push_back({kind, std::move(ps)});
    // Each change restarts the quiet period for the whole path.
    q.last = Clock::now();
  }

  void settle_moves() {
    for (auto& [cookie, m] : moves) {
      if (m.dir) drop_tree(m.from);
      enqueue(ChangeKind::Rename, {m.from});
    }
    moves.clear();
  }

  void handle(const inotify_event& ev) {
    // An overflow event carries no valid watch descriptor, so it has to be handled before the
    // lookup.
    if (ev.mask & IN_Q_OVERFLOW) {
      errors.push_back("the change queue overflowed");
      return;
    }
    std::string base;
    bool is_root = false;
    {
      // The lock ends with this block because add_tree and rename_tree take `mu` themselves.
      base::MutexLock lock(mu);
      auto it = paths.find(ev.wd);
      if (it == paths.end()) return;
      base = it->second;
      is_root = roots.count(ev.wd) > 0;
      if (ev.mask & IN_IGNORED) {
        paths.erase(it);
        roots.erase(ev.wd);
        return;
      }
    }
    // The event has no name when it concerns the watched folder itself.
    std::string full = ev.len ? (base == "/" ? "/" : base + "/") + ev.name : base;
    bool dir = ev.mask & IN_ISDIR;
    if (ev.mask & IN_CREATE) {
      enqueue(ChangeKind::Create, {full});
      // inotify does not descend by itself, so a new folder needs its own watches.
      if (dir) add_tree(full, false);
    } else if (ev.mask & IN_DELETE) {
      enqueue(ChangeKind::Remove, {full});
    } else if (ev.mask & IN_MODIFY) {
      enqueue(ChangeKind::ModifyData, {full});
    } else if (ev.mask & IN_ATTRIB) {
      enqueue(ChangeKind::ModifyMetadata, {full});
    } else if (ev.mask & IN_MOVED_FROM) {
      moves[ev.cookie] = {full, dir};
    } else if (ev.mask & IN_MOVED_TO) {
      auto m = moves.find(ev.cookie);
      if (m != moves.end()) {
        if (dir) rename_tree(m->second.from, full);
        enqueue(ChangeKind::Rename, {m->second.from, full});
        moves.erase(m);
      } else {
        // With no first half known, the item came from outside the watched trees, so a folder
        // arrives without watches.
        enqueue(ChangeKind::Rename, {full});
        if (dir) add_tree(full, false);
      }
    } else if (is_root && (ev.mask & IN_DELETE_SELF)) {
      enqueue(ChangeKind::Remove, {full});
    } else if (is_root && (ev.mask & IN_MOVE_SELF)) {
      enqueue(ChangeKind::Rename, {full});
    }
  }

  void read_events() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        // Both halves of a move are queued together; a lone first half
        // left after the queue ran dry moved out of the tree.
        pollfd p{fd, POLLIN, 0};
        // Waits up to 5 ms for a second half that is still on its way.
        if (!moves.empty() && ::poll(&p, 1, 5) == 1) continue;
        settle_moves();
        return;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        handle(*ev);
        // `len` counts the padding after the name, so the next event starts aligned.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }

  void flush() {
    ChangeBatch batch;
    if (!errors.empty()) {
      // Errors go out at the next flush in a batch of their own, without waiting for `window`.
      batch.errors = std::move(errors);
      errors.clear();
      handler(batch);
      batch = {};
    }
    auto now = Clock::now();
    std::vector<std::pair<std::uint64_t, std::string>> ready;
    for (auto& [key, q] : queue)
      if (now - q.last >= window) ready.emplace_back(q.first, key);
    if (ready.empty()) return;
    std::sort(ready.begin(), ready.end());
    for (auto& [first, key] : ready) {
      // Taking the whole queue out means a later change to this path starts a new one with a new
      // number.
      auto node = queue.extract(key);
      for (auto& c : node.mapped().changes) batch.changes.push_back(std::move(c));
    }
    handler(batch);
  }

  void run() {
    // A window of 1000 ms is checked every 250 ms; a window under 4 ms would give 0, hence the
    // floor of 1 ms.
    const auto tick = std::max(std::chrono::milliseconds(1), window / 4);
    auto next = Clock::now() + tick;
    for (;;) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      // A negative timeout would make poll wait without limit, so an overdue tick becomes 0.
      int r = ::poll(p, 2, static_cast<int>(std::max<long long>(0, wait)));
      if (r < 0 && errno != EINTR) return;
      if (r > 0 && (p[1].revents & POLLIN)) return;
      if (r > 0 && (p[0].revents & POLLIN)) read_events();
      if (Clock::now() >= next) {
        flush();
        next += tick;
        // After a slow handler the missed ticks are dropped rather than run back to back.
        if (next < Clock::now()) next = Clock::now() + tick;
      }
    }
  }
};

TreeWatcher::TreeWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
TreeWatcher::~TreeWatcher() = default;

Result<std::unique_ptr<TreeWatcher>> TreeWatcher::create(std::chrono::milliseconds window, Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->window = window;
  impl->handler = std::move(handler);
  impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0) return fail(std::strerror(errno));
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  if (impl->wake < 0) return fail(std::strerror(errno));
  try {
    // Started last, because run() uses the descriptors, window and handler at once. On a failure,
    // Impl's destructor closes whatever was opened.
    impl->thread = std::thread([p = impl.get()] { p->run(); });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return std::unique_ptr<TreeWatcher>(new TreeWatcher(std::move(impl)));
}

bool TreeWatcher::watch(const std::filesystem::path& root) {
  std::string top = root.string();
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  // A root that is a symbolic link is followed, unlike links found below it.
  int wd = impl_->add_tree(top, true);
  if (wd < 0) return false;
  base::MutexLock lock(impl_->mu);
  impl_->roots.insert(wd);
  return true;
}

std::size_t TreeWatcher::watch_count() const {
  base::MutexLock lock(impl_->mu);
  // A folder reached from two roots has one watch descriptor and counts once.
  return impl_->paths.size();
}

}  // namespace varnel::library
