#include "library/thumbs/thumb_helpers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "base/mutex.h"
#include "library/image/image_sniff.h"
#include "library/thumbs/thumb_image.h"

extern char** environ;

namespace varnel::library::thumbs {
namespace {

using Clock = std::chrono::steady_clock;

// The helper's end of the socket, in the helper.
constexpr int kHelperFd = 3;
// A request: box width, box height, quality (u32 each), then the image's
// length (u64) and bytes. An answer: 1 or 0 (rendered or not), the JPEG's
// length (u64) and bytes. Little-endian, as both ends are this program.
constexpr std::size_t kRequestHead = 20;
constexpr std::size_t kAnswerHead = 9;
constexpr std::uint64_t kMaxImageBytes = 1ull << 32;
// A helper that takes longer than this over one image is stopped.
constexpr auto kRequestTimeout = std::chrono::seconds(60);

struct Helper {
  pid_t pid = -1;
  int fd = -1;
  Clock::time_point idle_since{};
};

struct Pool {
  base::Mutex mu;
  base::CondVar reaper_cv;
  std::vector<std::string> argv GUARDED_BY(mu);  // empty: render here
  std::vector<Helper> idle GUARDED_BY(mu);
  unsigned live GUARDED_BY(mu) = 0;
  bool reaper GUARDED_BY(mu) = false;
  std::chrono::milliseconds idle_limit GUARDED_BY(mu){5000};
};

// Never destroyed: the reaper thread may still wait on it while the
// program's static objects are torn down.
Pool& pool() {
  static Pool& p = *new Pool;
  return p;
}

void put_le(char* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<char>(v >> (8 * i) & 0xFF);
}
std::uint64_t get_le(const char* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return v;
}

// Whole writes and reads; false on a closed socket, an error or the deadline.
bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
  }
  return true;
}

bool recv_all(int fd, char* out, std::size_t len, std::optional<Clock::time_point> deadline) {
  while (len > 0) {
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int pr = ::poll(&p, 1, static_cast<int>(left));
      if (pr < 0 && errno == EINTR) continue;
      if (pr <= 0) return false;
    }
    ssize_t n = ::recv(fd, out, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

void close_helper(const Helper& h, bool kill_it) {
  ::close(h.fd);
  if (kill_it) ::kill(h.pid, SIGKILL);
  // An idle helper exits when its socket closes.
  while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

std::optional<Helper> spawn(const std::vector<std::string>& argv) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return std::nullopt;
  // dup2 onto the same number would keep close-on-exec set.
  if (fds[1] == kHelperFd) {
    int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kHelperFd + 1);
    ::close(fds[1]);
    fds[1] = moved;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (fds[1] >= 0) posix_spawn_file_actions_adddup2(&fa, fds[1], kHelperFd);
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  // The caller may be a thread that blocks signals; the helper blocks none.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = fds[1] >= 0 ? posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ) : -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (fds[1] >= 0) ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  return Helper{pid, fds[0], {}};
}

// Closes helpers idle past the limit; ends when none is idle.
void reap() {
  Pool& state = pool();
  base::MutexLock lock(state.mu);
  while (!state.idle.empty()) {
    std::vector<Helper> done;
    auto now = Clock::now();
    for (auto it = state.idle.begin(); it != state.idle.end();) {
      if (now - it->idle_since >= state.idle_limit) {
        done.push_back(*it);
        it = state.idle.erase(it);
      } else {
        ++it;
      }
    }
    state.live -= static_cast<unsigned>(done.size());
    if (!done.empty()) {
      lock.unlock();
      for (const auto& h : done) close_helper(h, false);
      lock.lock();
      continue;
    }
    state.reaper_cv.wait_for(lock, std::min<std::chrono::milliseconds>(state.idle_limit, std::chrono::seconds(1)));
  }
  state.reaper = false;
}

std::optional<Helper> take(std::vector<std::string>& argv) {
  Pool& state = pool();
  {
    base::MutexLock lock(state.mu);
    if (state.argv.empty()) return std::nullopt;
    if (!state.idle.empty()) {
      Helper h = state.idle.back();
      state.idle.pop_back();
      return h;
    }
    argv = state.argv;
    ++state.live;
  }
  auto h = spawn(argv);
  if (!h) {
    base::MutexLock lock(state.mu);
    --state.live;
  }
  return h;
}

void give_back(Helper h) {
  Pool& state = pool();
  h.idle_since = Clock::now();
  base::MutexLock lock(state.mu);
  state.idle.push_back(h);
  if (state.reaper) return;
  state.reaper = true;
  try {
    std::thread(reap).detach();
  } catch (...) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

void discard(const Helper& h) {
  Pool& state = pool();
  close_helper(h, true);
  base::MutexLock lock(state.mu);
  --state.live;
}

// Outer none: no helper, render here. Inner none: the image has no thumbnail.
std::optional<std::optional<std::string>> render_in_helper(std::string_view bytes, Size box, int quality) {
  std::vector<std::string> argv;
  auto h = take(argv);
  if (!h) return std::nullopt;
  const auto deadline = Clock::now() + kRequestTimeout;
  char head[kRequestHead];
  put_le(head, box.w, 4);
  put_le(head + 4, box.h, 4);
  put_le(head + 8, static_cast<std::uint32_t>(quality), 4);
  put_le(head + 12, bytes.size(), 8);
  char answer[kAnswerHead];
  std::string jpeg;
  bool ok = send_all(h->fd, std::string_view(head, sizeof head), deadline) && send_all(h->fd, bytes, deadline) &&
            recv_all(h->fd, answer, sizeof answer, deadline);
  const std::uint64_t len = ok ? get_le(answer + 1, 8) : 0;
  ok = ok && len <= kMaxImageBytes;
  if (ok) {
    jpeg.resize(len);
    ok = recv_all(h->fd, jpeg.data(), jpeg.size(), deadline);
  }
  if (!ok) {
    discard(*h);
    return std::optional<std::string>{};
  }
  give_back(*h);
  if (answer[0] != 1) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(jpeg)};
}

}  // namespace

std::optional<std::string> render_jpeg(std::string_view bytes, Size box, int quality) {
  if (!sniff_image(bytes) || box.w == 0 || box.h == 0) return std::nullopt;
  if (auto done = render_in_helper(bytes, box, quality)) return std::move(*done);
  return render_jpeg_here(bytes, box, quality);
}

void render_in_helpers(std::vector<std::string> argv) {
  Pool& state = pool();
  base::MutexLock lock(state.mu);
  state.argv = std::move(argv);
}

int helper_main(int fd) {
  // One image at a time, each on one thread: the host runs up to three
  // helpers at once, and a pool of image-library workers in each of them
  // only adds threads and buffers (unless the user asked for a number).
  // Before any thread starts: setenv is not thread-safe.
  setenv("VIPS_CONCURRENCY", "1", 0);
  std::string image;
  for (char head[kRequestHead]; recv_all(fd, head, sizeof head, std::nullopt);) {
    const Size box{static_cast<std::uint32_t>(get_le(head, 4)), static_cast<std::uint32_t>(get_le(head + 4, 4))};
    const int quality = static_cast<int>(get_le(head + 8, 4));
    const std::uint64_t len = get_le(head + 12, 8);
    if (len > kMaxImageBytes) return 1;
    image.resize(len);
    if (!recv_all(fd, image.data(), image.size(), std::nullopt)) return 1;
    auto jpeg = render_jpeg_here(image, box, quality);
    char answer[kAnswerHead];
    answer[0] = jpeg ? 1 : 0;
    put_le(answer + 1, jpeg ? jpeg->size() : 0, 8);
    const auto never = Clock::now() + std::chrono::hours(24);
    if (!send_all(fd, std::string_view(answer, sizeof answer), never) || (jpeg && !send_all(fd, *jpeg, never)))
      return 1;
    image.clear();
    image.shrink_to_fit();
  }
  return 0;
}

namespace helpers_testing {

unsigned live() {
  Pool& state = pool();
  base::MutexLock lock(state.mu);
  return state.live;
}

void set_idle_limit(std::chrono::milliseconds limit) {
  Pool& state = pool();
  base::MutexLock lock(state.mu);
  state.idle_limit = limit;
  state.reaper_cv.notify_all();
}

void render_here() {
  Pool& state = pool();
  std::vector<Helper> idle;
  {
    base::MutexLock lock(state.mu);
    state.argv.clear();
    idle.swap(state.idle);
    state.live -= static_cast<unsigned>(idle.size());
  }
  for (const auto& h : idle) close_helper(h, false);
}

}  // namespace helpers_testing

}  // namespace varnel::library::thumbs
