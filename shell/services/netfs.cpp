/*
 * Connects network shares through GIO, finds where shares are mounted, and reports on library
 * folders and TCP ports. Mounting parses the address into host and share, looks for an existing
 * mount, and otherwise runs the GIO operation on a private main context until it finishes, then
 * looks for the local path. Addresses and mount sources are reduced to the same ShareAddress form
 * so that they can be compared. Folder and port checks run on one thread per item, and each folder
 * probe also has a time limit, as a dead share can block a file call for long.
 */
#include "shell/services/netfs.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/gobject.h"
#include "base/mutex.h"

namespace varnel::netfs {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_slashes_right(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool is_refused_char(unsigned char c, unsigned char next) {
  if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return true;
  // U+0080..U+009F in UTF-8: C2 80..C2 9F.
  return c == 0xc2 && next >= 0x80 && next <= 0x9f;
}

// Host and path of "host[:port][/path]" after the scheme; the user part
// before the last "@" of the host part is dropped.
void split_authority(std::string_view rest, std::string& host, std::string& path) {
  // For "user:pw@NAS:445/Media" the slash cuts off path "/Media", the last @ leaves "NAS:445", and
  // the colon leaves host "nas". The @ step must come before the colon step, or the colon in the
  // user part would be taken for the port's.
  std::size_t slash = rest.find('/');
  std::string_view auth = rest.substr(0, slash);
  path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  if (std::size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  if (std::size_t colon = auth.find(':'); colon != std::string_view::npos) auth = auth.substr(0, colon);
  host = lower_ascii(auth);
}

// An SMB share is the first path part in lower case, so "/Media/Films" gives "media" and any
// folder of a share matches its mount. A WebDAV share is the whole path with its case kept, so
// "/dav/Files/" gives "/dav/Files".
std::string share_key(bool webdav, const std::string& path) {
  if (webdav) return trim_slashes_right(path);
  std::size_t start = path.find_first_not_of('/');
  if (start == std::string::npos) return "";
  std::size_t end = path.find('/', start);
  return lower_ascii(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// What a mount source or a GIO mount root says it was mounted from.
std::optional<ShareAddress> mounted_address(std::string_view address) {
  std::string host, path;
  ShareAddress a;
  if (address.starts_with("//")) {
    split_authority(address.substr(2), host, path);
  } else {
    std::size_t sep = address.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string scheme = lower_ascii(address.substr(0, sep));
    if (scheme == "http" || scheme == "https" || scheme == "dav" || scheme == "davs")
      a.webdav = true;
    else if (scheme != "smb")
      return std::nullopt;
    split_authority(address.substr(sep + 3), host, path);
  }
  if (host.empty()) return std::nullopt;
  a.host = host;
  a.share = share_key(a.webdav, path);
  return a;
}

std::string unescape_mountinfo(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The kernel writes a space in these fields as a backslash and three octal digits: "\040"
    // gives 0*64 + 4*8 + 0 = 32. A backslash without three octal digits after it is copied as it
    // stands.
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Whether `prefix` is a leading part of `path`, compared component by
// component (both absolute and free of "." and ".." steps).
bool is_leading_part(const std::string& prefix, const std::string& path) {
  // The root needs its own case, as the slash test below would fail for it. For the rest,
  // "/mnt/nas" leads "/mnt/nas/a" but not "/mnt/nas2".
  if (prefix == "/") return true;
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// Runs work(i) for each index on its own thread and returns after all have ended, which keeps the
// references to out and work valid. The threads need no lock because each writes its own element;
// a vector<bool> would break that. work must not throw, since an exception leaving a thread ends
// the process.
template <class T, class Work>
std::vector<T> run_each_on_thread(std::size_t n, Work work, T on_failure) {
  std::vector<T> out(n, on_failure);
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      threads.emplace_back([&out, &work, i] { out[i] = work(i); });
    } catch (const std::system_error&) {
      // No thread: the orderly "not reachable" answer stays in place.
    }
  }
  for (auto& t : threads) t.join();
  return out;
}

template <class T>
using GPtr = base::GObjectPtr<T>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

bool mount_service_supports(std::string_view scheme) {
  GVfs* vfs = g_vfs_get_default();
  if (!vfs || !g_vfs_is_active(vfs)) return false;
  for (const gchar* const* s = g_vfs_get_supported_uri_schemes(vfs); s && *s; ++s)
    if (scheme == *s) return true;
  return false;
}

std::string gvfs_folder() { return std::string(g_get_user_runtime_dir()) + "/gvfs"; }

// Lives on mount_blocking's stack and reaches the callbacks as a raw pointer, so that function
// must not return before done is set.
struct MountWait {
  std::optional<std::string> user;
  bool done = false;
  int password_asks = 0;
  bool password_needed = false;
  std::optional<std::string> question;  // the first line of a refused question
  GError* error = nullptr;
};

std::string trim_space(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return "";
  return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

void on_ask_password(GMountOperation* op, const char*, const char*, const char*, GAskPasswordFlags flags,
                     gpointer data) {
  auto* w = static_cast<MountWait*>(data);
  if (++w->password_asks > 1) {
    // The first answer was not enough (a server that refuses guests asks
    // again and again): stop instead of repeating it.
    w->password_needed = true;
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  // A given user name takes precedence over guest access; without one, anonymous is used if the
  // server offers it. Setting the name doesn't answer the prompt by itself, so the password test
  // still follows.
  if (w->user) {
    g_mount_operation_set_username(op, w->user->c_str());
  } else if (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) {
    g_mount_operation_set_anonymous(op, TRUE);
    g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
    return;
  }
  if (flags & G_ASK_PASSWORD_NEED_PASSWORD) {
    // No window to ask in: refuse rather than send an empty password.
    w->password_needed = true;
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

// A question (an unverifiable certificate, an unknown host key) is never
// agreed to without a window to ask in: the last choice is the refusing
// one, and an abort alone still reads as the first choice to some backends.
void on_ask_question(GMountOperation* op, const char* message, const char** choices, gpointer data) {
  auto* w = static_cast<MountWait*>(data);
  std::string_view text = message ? message : "";
  w->question = trim_space(text.substr(0, text.find('\n')));
  int n = 0;
  while (choices && choices[n]) ++n;
  if (n > 0) g_mount_operation_set_choice(op, n - 1);
  g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

// The requested folder inside the session's FUSE view of its mount, else
// the mount's root there.
std::optional<std::string> local_path_of(GFile* file) {
  if (GText own(g_file_get_path(file)); own) return std::string(own.get());
  GPtr<GMount> mount(g_file_find_enclosing_mount(file, nullptr, nullptr));
  if (!mount) return std::nullopt;
  GPtr<GFile> root(g_mount_get_root(mount.get()));
  GText path(g_file_get_path(root.get()));
  if (!path) return std::nullopt;
  return std::string(path.get());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const RootInfo& r) {
  j = nlohmann::ordered_json{{"path", r.path}, {"network", r.network}, {"online", r.online}, {"fs", r.fs}};
}

void to_json(nlohmann::ordered_json& j, const PortCheck& p) {
  j = nlohmann::ordered_json{{"port", p.port}, {"open", p.open}};
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    auto dash = std::find(f.begin(), f.end(), "-");
    // The dash must have at least six fields before it, so that f[4] is the mount point, and a
    // type and a source after it. In "36 35 98:0 / /mnt rw - ext4 /dev/sda1 rw" the dash is at
    // index 6, the type at 7 and the source at 8. Lines of another shape are skipped.
    if (f.size() < 5 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    out.push_back({unescape_mountinfo(*(dash + 2)), unescape_mountinfo(f[4]), unescape_mountinfo(*(dash + 1))});
  }
  return out;
}

std::vector<MountEntry> read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mountinfo(ss.str());
}

Result<ShareAddress> parse_share_address(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    unsigned char next = i + 1 < url.size() ? static_cast<unsigned char>(url[i + 1]) : 0;
    if (is_refused_char(static_cast<unsigned char>(url[i]), next))
      return fail("That address has characters a share address can't have.");
  }
  std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fail("Use an address like smb://server/share or https://server.");
  std::string scheme = lower_ascii(url.substr(0, sep));
  if (scheme != "smb" && scheme != "http" && scheme != "https")
    return fail("Only smb://, https:// and http:// addresses can be connected.");
  ShareAddress a;
  a.webdav = scheme != "smb";
  std::string path;
  split_authority(url.substr(sep + 3), a.host, path);
  bool good = !a.host.empty() && a.host.size() <= 253 && std::all_of(a.host.begin(), a.host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
  if (!good) return fail("That doesn't look like a server name.");
  a.share = share_key(a.webdav, path);
  return a;
}

// The last match wins. As mounted_shares lists kernel mounts first, a GIO mount of the same share
// is preferred to one of those.
std::optional<std::string> find_mount(const ShareAddress& want, const std::vector<MountedShare>& mounted) {
  std::optional<std::string> found;
  for (const auto& m : mounted) {
    auto a = mounted_address(m.address);
    if (a && a->webdav == want.webdav && a->host == want.host && a->share == want.share) found = m.mount_point;
  }
  return found;
}

std::vector<MountedShare> mounted_shares() {
  std::vector<MountedShare> out;
  for (auto& e : read_mount_table()) out.push_back({e.source, e.mount_point});
  GVfs* vfs = g_vfs_get_default();
  if (!vfs || !g_vfs_is_active(vfs)) return out;
  GPtr<GVolumeMonitor> monitor(g_volume_monitor_get());
  GList* mounts = g_volume_monitor_get_mounts(monitor.get());
  for (GList* l = mounts; l; l = l->next) {
    GPtr<GFile> root(g_mount_get_root(G_MOUNT(l->data)));
    GText uri(g_file_get_uri(root.get()));
    GText path(g_file_get_path(root.get()));
    if (uri && path) out.push_back({uri.get(), path.get()});
  }
  g_list_free_full(mounts, g_object_unref);
  return out;
}

Result<std::string> mount_blocking(const std::string& url, const std::optional<std::string>& user) {
  auto address = parse_share_address(url);
  if (!address) return fail(address.error());
  const std::string& host = address->host;
  if (auto existing = find_mount(*address, mounted_shares())) return *existing;

  std::size_t sep = url.find("://");
  std::string scheme = lower_ascii(url.substr(0, sep));
  std::string gio_scheme = scheme == "https" ? "davs" : scheme == "http" ? "dav" : "smb";
  if (!mount_service_supports(gio_scheme))
    return fail("Network shares can't be connected here: the desktop's mount service (gvfs) isn't running.");

  GPtr<GFile> file(g_file_new_for_uri((gio_scheme + url.substr(sep)).c_str()));
  GPtr<GMountOperation> op(g_mount_operation_new());
  MountWait wait;
  wait.user = user;
  g_signal_connect(op.get(), "ask-password", G_CALLBACK(on_ask_password), &wait);
  g_signal_connect(op.get(), "ask-question", G_CALLBACK(on_ask_question), &wait);

  GMainContext* ctx = g_main_context_new();
  // GIO delivers the result to the context that is the thread default when the call starts, so the
  // push must come first. Iterating that private context here gets the callback run without any
  // main loop, and the wait ends only once done is set, which keeps wait alive for the callback.
  g_main_context_push_thread_default(ctx);
  g_file_mount_enclosing_volume(
      file.get(), G_MOUNT_MOUNT_NONE, op.get(), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* w = static_cast<MountWait*>(data);
        g_file_mount_enclosing_volume_finish(G_FILE(src), res, &w->error);
        w->done = true;
      },
      &wait);
  while (!wait.done) g_main_context_iteration(ctx, TRUE);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);

  // Already mounted counts as success: another program may have connected the share since the
  // check above.
  if (wait.error && !g_error_matches(wait.error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
    std::string text = trim_space(wait.error->message);
    bool handled = g_error_matches(wait.error, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED);
    // The handlers' own aborts can come back as handled or cancelled, so these count as a
    // cancellation only if neither a password nor a question was refused. The error must be
    // examined before it is freed below.
    bool cancelled = !wait.password_needed && !wait.question &&
                     (handled || g_error_matches(wait.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    g_error_free(wait.error);
    if (cancelled) return fail("cancelled");
    if (wait.password_needed)
      text = "the share asks for a password";
    else if (wait.question && (handled || text.empty()))
      text = *wait.question;
    return fail("The system couldn't connect to " + host + ". Check the address, the user name and the password. (" +
                text + ")");
  }
  if (wait.error) g_error_free(wait.error);
  if (auto path = local_path_of(file.get())) return *path;
  if (auto path = find_mount(*address, mounted_shares())) return *path;
  return fail("Connected to " + host + ", but couldn't find where it was mounted. Look under " + gvfs_folder() + ".");
}

bool is_network_fs(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kNames = {"nfs",   "ftp",   "cifs",  "smb2",  "smb3",
                                                             "smbfs", "afpfs", "davfs", "webdav"};
  // Remote kinds that another system would flag as not local.
  static constexpr std::array<std::string_view, 9> kRemote = {"9p",     "afs",   "ceph",     "coda", "glusterfs",
                                                              "lustre", "ncpfs", "orangefs", "smb"};
  std::string t = lower_ascii(type);
  if (std::find(kNames.begin(), kNames.end(), t) != kNames.end()) return true;
  if (std::find(kRemote.begin(), kRemote.end(), t) != kRemote.end()) return true;
  // Catches variants not listed above, such as "nfs4" and "fuse.sshfs"; any type with "fuse" in it
  // counts as network.
  return t.find("fuse") != std::string::npos || t.starts_with("nfs");
}

RootInfo probe_blocking(const std::string& path) {
  RootInfo r{path, false, false, ""};
  struct stat st {};
  // For a share whose server is gone, stat can block for a long time, which is why probe runs this
  // behind a time limit. A path that is missing or no folder is offline with no type.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return r;
  r.online = true;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return r;
  const MountEntry* best = nullptr;
  auto mounts = read_mount_table();
  // The longest mount point leading the resolved path is the one the folder is on. On a tie, >=
  // takes the later line, the mount made on top of the earlier one.
  for (const auto& m : mounts)
    if (is_leading_part(m.mount_point, resolved) && (!best || m.mount_point.size() >= best->mount_point.size()))
      best = &m;
  if (!best) return r;
  r.fs = best->fs_type;
  r.network = is_network_fs(r.fs);
  return r;
}

// Runs work on a detached thread and waits at most fence for it. A late thread isn't stopped but
// goes on after the return; the shared Slot and the copied path keep what it uses alive. A
// timeout, an exception in work or a failed thread start all give the same answer: network,
// offline, no type.
RootInfo probe_fenced(const std::string& path, std::function<RootInfo(const std::string&)> work,
                      std::chrono::milliseconds fence) {
  struct Slot {
    base::Mutex mu;
    base::CondVar cv;
    std::optional<RootInfo> result GUARDED_BY(mu);
    bool ended GUARDED_BY(mu) = false;
  };
  RootInfo unanswered{path, true, false, ""};
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([slot, path, work = std::move(work)] {
      std::optional<RootInfo> r;
      try {
        r = work(path);
      } catch (...) {
      }
      base::MutexLock lock(slot->mu);
      slot->result = std::move(r);
      slot->ended = true;
      slot->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return unanswered;
  }
  base::MutexLock lock(slot->mu);
  // A fixed deadline, so that waking early doesn't restart the full wait.
  const auto until = std::chrono::steady_clock::now() + fence;
  while (!slot->ended) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    slot->cv.wait_for(lock, until - now);
  }
  if (!slot->ended || !slot->result) return unanswered;
  return *slot->result;
}

RootInfo probe(const std::string& path) { return probe_fenced(path, probe_blocking, kProbeFence); }

std::vector<RootInfo> root_info(const std::vector<std::string>& roots) {
  auto out = run_each_on_thread<RootInfo>(
      roots.size(), [&](std::size_t i) { return probe(roots[i]); }, RootInfo{"", true, false, ""});
  for (std::size_t i = 0; i < roots.size(); ++i)
    if (out[i].path.empty()) out[i].path = roots[i];
  return out;
}

// True as soon as one of the host's addresses accepts a connection. timeout applies to each
// address in turn, so with 3 addresses the wait can be three times as long, and the name lookup
// isn't covered by it.
bool port_open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    bool ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A socket turns writable when connecting fails as well, so only SO_ERROR being 0 proves the
      // connection.
      ok = ::poll(&p, 1, static_cast<int>(timeout.count())) == 1 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

std::vector<PortCheck> check_ports(const std::string& host, const std::vector<std::uint16_t>& ports) {
  // Ports past the first kMaxPorts are left out of the answer, which bounds the number of threads.
  std::size_t n = std::min(ports.size(), kMaxPorts);
  auto out = run_each_on_thread<PortCheck>(
      n,
      [&](std::size_t i) {
        return PortCheck{ports[i], port_open(host, ports[i])};
      },
      PortCheck{});
  for (std::size_t i = 0; i < n; ++i) out[i].port = ports[i];
  return out;
}

}  // namespace varnel::netfs
