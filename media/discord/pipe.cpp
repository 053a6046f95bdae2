/*
 * Tries each candidate socket path in turn and returns the first connection whose listener belongs
 * to this user. A path that does not connect is simply passed over, and a connected socket of
 * another user is closed before anything is written to it.
 */
#include "media/discord/pipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace varnel::discord {
namespace {

// A connected socket to `path`, or -1.
int connect_unix(const std::string& path) {
  sockaddr_un addr{};
  // The strict limit leaves room for the closing zero, which the zeroed struct supplies: on Linux
  // 107 bytes fit, 108 do not.
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// For a connected Unix socket the kernel reports the credentials the peer had when it called
// listen, so the path's file owner plays no part.
bool listener_is_ours(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::getuid();
}

}  // namespace

std::vector<std::string> candidate_paths() {
  std::vector<std::string> folders;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"})
    if (const char* v = std::getenv(name)) folders.emplace_back(v);
  folders.emplace_back("/tmp");
  std::vector<std::string> out;
  // Three subfolders times ten digits: with all four variables set, five folders give 150 paths.
  out.reserve(folders.size() * 30);
  for (const auto& dir : folders)
    for (const char* sub : {"", "/app/com.discordapp.Discord", "/snap.discord"})
      for (char d = '0'; d <= '9'; ++d) out.push_back(dir + sub + "/discord-ipc-" + d);
  return out;
}

Result<Conn> open_pipe() {
  for (const auto& path : candidate_paths()) {
    int fd = connect_unix(path);
    if (fd < 0) continue;
    // Conn takes over the descriptor and closes it from here on.
    if (listener_is_ours(fd)) return Conn(fd);
    ::close(fd);
  }
  return fail("Discord isn't running");
}

}  // namespace varnel::discord
