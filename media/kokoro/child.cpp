/*
 * Starts a program with optional pipes on its input and output, moves bytes through them and reaps
 * the process. After a start, write and close_in feed the input while read_exact or read_all drain
 * the output. A child that reads to the end of its input finishes only after close_in, and one
 * blocked on a full output pipe does not end until it is drained, so both come before wait. A pid_
 * of -1 means there is nothing left to reap, and a negative descriptor means no pipe.
 */
#include "media/kokoro/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errno_text.h"

extern char** environ;

namespace varnel::kokoro {

Result<Child> Child::start(const std::vector<std::string>& argv, Options o) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
  };
  // When the second pipe2 fails the first pipe is already open, hence close_all; errno is saved
  // before it because close may change it.
  if ((o.pipe_in && ::pipe2(in, O_CLOEXEC) != 0) || (o.pipe_out && ::pipe2(out, O_CLOEXEC) != 0)) {
    int e = errno;
    close_all();
    return fail(base::errno_text(e));
  }
  if (o.pipe_bytes > 0)
    for (int fd : {in[1], out[1]})
      if (fd >= 0) (void)::fcntl(fd, F_SETPIPE_SZ, o.pipe_bytes);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made as descriptors 0 and 1 do not inherit O_CLOEXEC, so they survive the exec
  // while the original pipe ends close.
  if (o.pipe_in) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  if (o.pipe_out) posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (o.err == Err::Null) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& s : argv) args.push_back(const_cast<char*>(s.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv.at(0).c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) {
    close_all();
    return fail(base::errno_text(rc));
  }
  Child c;
  c.pid_ = pid;
  if (o.pipe_in) {
    ::close(in[0]);
    c.in_ = in[1];
  }
  // The parent must drop its copy of the write end, or reads would never see the end of the
  // output.
  if (o.pipe_out) {
    ::close(out[1]);
    c.out_ = out[0];
  }
  return c;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      status_(o.status_) {}
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    reset();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    status_ = o.status_;
  }
  return *this;
}
Child::~Child() { reset(); }

void Child::reset() {
  close_in();
  if (out_ >= 0) ::close(std::exchange(out_, -1));
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaping after the kill leaves no zombie; a signal that interrupts the wait just repeats it.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

Result<void> Child::write(std::string_view bytes) {
  if (in_ < 0) return fail(base::errno_text(EBADF));
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool Child::read_exact(char* into, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::read(out_, into, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void Child::close_in() {
  if (in_ >= 0) ::close(std::exchange(in_, -1));
}

Result<std::string> Child::read_all() {
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(base::errno_text(errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The first call stores the status and clears pid_, so later calls, or a call after ended has
// reaped the child, answer from status_. A failed waitpid stores -1, which counts as no success.
bool Child::wait() {
  if (pid_ > 0) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0) {
      if (errno != EINTR) {
        st = -1;
        break;
      }
    }
    status_ = st;
    pid_ = -1;
  }
  return status_ >= 0 && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
}

bool Child::ended() {
  if (pid_ <= 0) return true;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) == pid_) {
    status_ = st;
    pid_ = -1;
    return true;
  }
  return false;
}

Result<bool> run(const std::vector<std::string>& argv) {
  auto c = Child::start(argv, {.err = Child::Err::Inherit});
  if (!c) return fail(c.error());
  return c->wait();
}

}  // namespace varnel::kokoro
