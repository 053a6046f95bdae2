// Which socket the search connects to: folder order, sub-folder order, a
// stale socket file, another user's listener, and /tmp last.
#include "media/discord/pipe.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_discord.h"

namespace varnel::discord {
namespace {

namespace fs = std::filesystem;
using testing::FakeDiscord;

// The tests build folders with listeners under a fresh root, point these four variables at them
// and see which listener open_pipe reaches. SearchEnv has to be alive while the search runs, and
// puts the old values back afterwards. A connection doesn't tell who is on the other end, so
// reached() sends a handshake and looks for the fake that got it. The tests about another user and
// about /tmp fork a child, because user id and mount namespace belong to a process; both need root
// and are skipped without it.
const char* const kVars[] = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};

// Sets the search's variables for one scope (absent ones unset).
class SearchEnv {
 public:
  // Variables missing from vars are unset, not left alone, so the machine's own folders can't take
  // part in the search.
  explicit SearchEnv(const std::map<std::string, std::string>& vars) {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // An empty optional stands for a variable that was not set, which the destructor must tell
      // apart from one set to an empty string.
      saved_[v] = old ? std::optional<std::string>(old) : std::nullopt;
      auto it = vars.find(v);
      if (it == vars.end())
        ::unsetenv(v);
      else
        ::setenv(v, it->second.c_str(), 1);
    }
  }
  ~SearchEnv() {
    for (auto& [k, v] : saved_)
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// mkdtemp fills in the X's in place, so it needs the string's writable buffer, and tmpl holds the
// real name afterwards.
fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "discord-pipe-XXXXXX").string();
  EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
  return tmpl;
}

// Which of `fakes` the search reached (its index), or -1.
int reached(std::vector<std::unique_ptr<FakeDiscord>>& fakes) {
  auto c = open_pipe();
  // The same -1 covers a search that found nothing and, further down, a connection whose handshake
  // reached none of the fakes within 2 s.
  if (!c) return -1;
  EXPECT_TRUE(c->write(kHandshake, json{{"v", 1}}));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < static_cast<int>(fakes.size()); ++i)
      if (!fakes[i]->frames().empty()) return i;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

TEST(DiscordPipe, SearchOrder) {
  struct Sock {
    const char* folder;  // a key of the case's folders
    const char* sub;     // "", "app/com.discordapp.Discord" or "snap.discord"
    int n;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;  // variable → folder key
    std::vector<Sock> socks;
    int winner;                // index into socks
    bool stale_first = false;  // socks[0] is a socket file nobody listens on
  };
  // The expected winner is socks[1] throughout, while the loser is created first and never has the
  // higher n. So neither the order of creation nor a lower n can make a case pass: in the first
  // one, n is 9 in XDG_RUNTIME_DIR's sub-folder and 0 in TMPDIR, and the 9 must win.
  const Case cases[] = {
      {"XDG_RUNTIME_DIR first, even in a sub-folder",
       {{"XDG_RUNTIME_DIR", "x"}, {"TMPDIR", "t"}},
       {{"t", "", 0}, {"x", "app/com.discordapp.Discord", 9}},
       1},
      {"every name of a folder before the next folder",
       {{"TMPDIR", "t"}, {"TMP", "m"}},
       {{"m", "", 0}, {"t", "snap.discord", 0}},
       1},
      {"TMP before TEMP", {{"TMP", "m"}, {"TEMP", "e"}}, {{"e", "", 0}, {"m", "", 5}}, 1},
      {"plain, then app, then snap",
       {{"TMPDIR", "t"}},
       {{"t", "snap.discord", 0}, {"t", "app/com.discordapp.Discord", 3}},
       1},
      {"a stale socket file is passed over",
       {{"XDG_RUNTIME_DIR", "x"}, {"TMPDIR", "t"}},
       {{"x", "", 0}, {"t", "", 1}},
       1,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = make_root();
    std::map<std::string, std::string> env;
    for (auto& [var, key] : c.vars) env[var] = (root / key).string();
    std::vector<std::unique_ptr<FakeDiscord>> fakes;
    for (std::size_t i = 0; i < c.socks.size(); ++i) {
      fs::path dir = root / c.socks[i].folder / c.socks[i].sub;
      fs::create_directories(dir);
      fakes.push_back(std::make_unique<FakeDiscord>(dir, c.socks[i].n));
      ASSERT_TRUE(fakes.back()->ok());
    }
    if (c.stale_first) {
      // The listener goes, its socket file stays.
      fs::path p = fakes[0]->path();
      fakes[0].reset();
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, p.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      // bind creates the socket file and fails if the path is taken, so this counts on the fake
      // having removed its own. Closing the descriptor leaves the file behind with nobody
      // listening.
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
      // Drops the entry that is now null, which reached() would otherwise dereference. The others
      // move down by one, hence winner - 1 below.
      fakes.erase(fakes.begin());
    }
    int got;
    {
      // The block restores the variables before the next case calls make_root, since
      // temp_directory_path reads TMPDIR too.
      SearchEnv scope(env);
      got = reached(fakes);
    }
    EXPECT_EQ(got, c.stale_first ? c.winner - 1 : c.winner);
    fakes.clear();
    fs::remove_all(root);
  }
}

TEST(DiscordPipe, NothingListeningSaysDiscordIsNotRunning) {
  fs::path root = make_root();
  SearchEnv scope(std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", root.string()}});
  auto c = open_pipe();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "Discord isn't running");
  fs::remove_all(root);
}

// A listener run by uid 65534 in a folder every user may write to.
class ForeignListener {
 public:
  explicit ForeignListener(const fs::path& path) {
    // The child reports on `ready` that it is listening, and stays alive for as long as the parent
    // keeps its end of `hold` open.
    int ready[2], hold[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(hold), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // The group goes first: once the user id is given up, the process may no longer change its
      // group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) ::_exit(4);
      (void)!::write(ready[1], "r", 1);
      char b;
      (void)!::read(hold[0], &b, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char b = 0;
    // A child that failed exits without writing, and read then returns 0. That works only because
    // the parent has closed its own copy of the write end.
    ok_ = ::read(ready[0], &b, 1) == 1;
    ::close(ready[0]);
  }
  // Closing `hold` ends the child's read and lets it exit. Waiting first would block forever.
  ~ForeignListener() {
    ::close(hold_);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool ok_ = false;
};

TEST(DiscordPipe, AnotherUsersSocketIsPassedOver) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  fs::path root = make_root();
  // Lets uid 65534 create its socket file in a folder that root made.
  fs::permissions(root, fs::perms::all);
  ForeignListener foreign(root / "discord-ipc-0");
  ASSERT_TRUE(foreign.ok());
  SearchEnv scope(std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", root.string()}});
  {
    auto alone = open_pipe();
    ASSERT_FALSE(alone.ok());
    // The foreign socket is reported just like no socket at all.
    EXPECT_EQ(alone.error(), "Discord isn't running");
  }
  std::vector<std::unique_ptr<FakeDiscord>> ours;
  ours.push_back(std::make_unique<FakeDiscord>(root, 1));
  // The foreign listener is still there, so the search must go past it to a later name in the same
  // folder.
  EXPECT_EQ(reached(ours), 0);
  ours.clear();
  fs::remove_all(root);
}

// In a mount namespace of its own with a fresh /tmp, so the test never
// touches the machine's.
TEST(DiscordPipe, TmpComesAfterTmpdir) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root for a private /tmp";
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only the child leaves the machine's mount namespace. Marking every mount private first keeps
    // the new tmpfs from spreading back to it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0)
      ::_exit(77);
    fs::create_directories("/tmp/t/snap.discord");
    SearchEnv scope(std::map<std::string, std::string>{{"TMPDIR", "/tmp/t"}});
    std::vector<std::unique_ptr<FakeDiscord>> fakes;
    fakes.push_back(std::make_unique<FakeDiscord>("/tmp/t/snap.discord", 9));
    fakes.push_back(std::make_unique<FakeDiscord>("/tmp", 0));
    // With both listening, TMPDIR's fake at index 0 must win. Once it is erased, /tmp's fake takes
    // index 0, so the same comparison then asks for the other one. The parent learns the result
    // from the exit code alone.
    if (reached(fakes) != 0) ::_exit(1);
    fakes.erase(fakes.begin());
    if (reached(fakes) != 0) ::_exit(2);
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(st), 0) << "1: TMPDIR's socket was not chosen first; 2: /tmp's was not found";
}

}  // namespace
}  // namespace varnel::discord
