/*
 * Checks the work on network shares: reading a typed address, finding an existing mount of the
 * same share, telling network file systems from local ones, and probing folders and ports without
 * hanging. Addresses go through parse_share_address first, and its result is what find_mount
 * compares with the mounted sources. Most inputs are made-up text, while the folder probe uses a
 * temporary directory and the port checks use listeners on loopback.
 */
#include "shell/services/netfs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace varnel::netfs {
namespace {

using namespace std::chrono_literals;

TEST(ShareAddress, ChecksAndKeys) {
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
    bool webdav = false;
    std::string host, share;
  };
  const std::string bad_chars = "That address has characters a share address can't have.";
  const std::string bad_host = "That doesn't look like a server name.";
  // For SMB the host and share are lower-cased, and user, port and subfolder are dropped: the
  // first row gives "nas.local" and "manga". A WebDAV path keeps its case and all its parts but
  // loses the final slash. A host of 254 letters is one more than a DNS name may have, and the
  // bytes c2 85 are a control character in UTF-8.
  std::vector<Case> cases = {
      {"SMB://User@NAS.local:445/Manga/Sub", "", false, "nas.local", "manga"},
      {"smb://nas", "", false, "nas", ""},
      {"HTTPS://dav.example.org/remote.php/Files/", "", true, "dav.example.org", "/remote.php/Files"},
      {"http://a:b@host:8080", "", true, "host", ""},
      {"ftp://nas/manga", "Only smb://, https:// and http:// addresses can be connected."},
      {"nas/manga", "Use an address like smb://server/share or https://server."},
      {"smb://na_s/manga", bad_host},
      {"smb://[::1]/manga", bad_host},
      {"smb:///manga", bad_host},
      {"smb://" + std::string(254, 'a') + "/x", bad_host},
      {"smb://nas/ma\"nga", bad_chars},
      {"smb://nas/ma\\nga", bad_chars},
      {"smb://nas/\x7f", bad_chars},
      {"smb://nas/\nx", bad_chars},
      {"smb://nas/\xc2\x85x", bad_chars},
  };
  for (const auto& c : cases) {
    auto a = parse_share_address(c.url);
    if (!c.error.empty()) {
      ASSERT_FALSE(a) << c.url;
      EXPECT_EQ(a.error(), c.error) << c.url;
      continue;
    }
    ASSERT_TRUE(a) << c.url << ": " << a.error();
    EXPECT_EQ(a->webdav, c.webdav) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->share, c.share) << c.url;
  }
}

TEST(ShareAddress, ReusesOnlyAMountOfTheSameShare) {
  // Sources appear in several spellings of the same share. "//NAS/Manga/sub" counts as nas/manga,
  // since case and subfolder are ignored, so it replaces the gvfs line above it. The disk in the
  // last row is no share and has to be passed over.
  std::vector<MountedShare> mounted = {
      {"//nas/photos", "/mnt/photos"},
      {"smb://nas/manga/", "/run/user/0/gvfs/smb-share:server=nas,share=manga"},
      {"//NAS/Manga/sub", "/mnt/manga-later"},  // later line of the same share wins
      {"https://dav.example.org/books", "/mnt/books"},
      {"davs://me@dav.example.org/comics/", "/run/user/0/gvfs/dav:host=dav.example.org,ssl=true,prefix=%2Fcomics"},
      {"/dev/sda1", "/"},
  };
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  // WebDAV schemes are interchangeable here: an http address finds the https mount, and https
  // finds davs with a user name. The path must match as a whole, so the bare server address
  // doesn't pick up the mounts of its subfolders.
  std::vector<Case> cases = {
      {"smb://nas/manga", "/mnt/manga-later"},
      {"smb://nas/photos", "/mnt/photos"},
      {"smb://nas/music", std::nullopt},
      {"smb://other/manga", std::nullopt},
      {"https://dav.example.org/comics", "/run/user/0/gvfs/dav:host=dav.example.org,ssl=true,prefix=%2Fcomics"},
      {"http://dav.example.org/books/", "/mnt/books"},
      {"https://dav.example.org/", std::nullopt},
      {"https://nas/manga", std::nullopt},  // a WebDAV address never reuses an SMB mount
  };
  for (const auto& c : cases) {
    auto a = parse_share_address(c.url);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(find_mount(*a, mounted), c.want) << c.url;
  }
}

TEST(MountTable, ParsesMountinfoLines) {
  // The optional fields before " - " vary in number, here one, none and two, so type and source
  // can only be found from that separator. "\040" is the octal escape for a space. The garbage
  // line is skipped without losing the other three.
  std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:35 / /mnt/my\\040share rw,nosuid - cifs //nas/manga rw,vers=3.0\n"
      "41 22 0:36 / /run/user/0/gvfs rw master:2 shared:3 - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "garbage\n";
  auto m = parse_mountinfo(text);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].source, "//nas/manga");
  EXPECT_EQ(m[1].mount_point, "/mnt/my share");
  EXPECT_EQ(m[1].fs_type, "cifs");
  EXPECT_EQ(m[2].fs_type, "fuse.gvfsd-fuse");
  // Reads the table of the running system, which has at least a root mount.
  EXPECT_FALSE(read_mount_table().empty());
}

TEST(MountTable, NetworkFileSystemNames) {
  // Case doesn't matter, as NFS4 shows, and a type can count as network behind a "fuse." prefix.
  for (const char* n : {"nfs", "NFS4", "cifs", "smb3", "smbfs", "davfs", "webdav", "fuse.sshfs", "fuseblk", "9p"})
    EXPECT_TRUE(is_network_fs(n)) << n;
  for (const char* n : {"ext4", "xfs", "btrfs", "tmpfs", "overlay", "apfs", ""}) EXPECT_FALSE(is_network_fs(n)) << n;
}

TEST(RootProbe, LocalMissingFileAndHungRoots) {
  auto dir = std::filesystem::temp_directory_path() / ("netfs-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  { std::ofstream(dir / "file.cbz") << "x"; }
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");

  // Asks for four roots at once; the answers must come back in the order of the question.
  auto infos =
      root_info({dir.string(), (dir / "missing").string(), (dir / "file.cbz").string(), (dir / "link").string()});
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[0].path, dir.string());
  EXPECT_TRUE(infos[0].online);
  EXPECT_FALSE(infos[0].network);
  EXPECT_FALSE(infos[0].fs.empty());
  // A missing path and a plain file look the same to the caller: offline, local and without a file
  // system name.
  for (int i : {1, 2}) {
    EXPECT_FALSE(infos[i].online) << i;
    EXPECT_FALSE(infos[i].network) << i;
    EXPECT_EQ(infos[i].fs, "") << i;
  }
  EXPECT_TRUE(infos[3].online);  // links are followed
  EXPECT_EQ(infos[3].fs, infos[0].fs);

  auto start = std::chrono::steady_clock::now();
  // The probe needs 400 ms but may take only 100, so returning within 350 ms shows that the caller
  // didn't wait for it. The answer is then a fallback, an offline network folder, and the late
  // "ext4" must not appear in it.
  auto hung = probe_fenced(
      "/mnt/dead",
      [](const std::string& p) {
        std::this_thread::sleep_for(400ms);
        return RootInfo{p, false, true, "ext4"};
      },
      100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
  EXPECT_EQ(hung.path, "/mnt/dead");
  EXPECT_TRUE(hung.network);
  EXPECT_FALSE(hung.online);
  EXPECT_EQ(hung.fs, "");
  std::this_thread::sleep_for(400ms);  // let the late probe finish
  std::filesystem::remove_all(dir);
}

// A TCP listener on loopback. Binding to port 0 lets the system choose a free port, which
// getsockname then reports. The kernel completes connections into the backlog by itself, so a port
// check succeeds although nothing has called accept yet.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd, 8);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  // Whether anyone connected so far.
  bool was_reached() const {
    // Without O_NONBLOCK accept would hang when nobody has connected. Each call takes one waiting
    // connection off the queue, so asking twice can give two answers.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int c = ::accept(fd, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }
};

// Gives a port that was free a moment ago, so connecting to it is refused unless another process
// takes it first.
std::uint16_t closed_port() {
  Listener l;
  std::uint16_t p = l.port;
  return p;  // closed when l goes
}

TEST(PortChecks, FirstEightInOrder) {
  Listener a, b, c, ninth, tenth;
  // Fetched while the five listeners hold their ports, so it can't be one of theirs.
  std::uint16_t shut = closed_port();
  // Ten entries, two beyond the limit of eight. Repeated ports are kept and answered each time.
  std::vector<std::uint16_t> ports = {a.port, shut, b.port, shut, shut, c.port, shut, a.port, ninth.port, tenth.port};
  auto checks = check_ports("127.0.0.1", ports);
  ASSERT_EQ(checks.size(), 8u);
  std::vector<bool> want = {true, false, true, false, false, true, false, true};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(checks[i].port, ports[i]) << i;
    EXPECT_EQ(checks[i].open, want[i]) << i;
  }
  EXPECT_TRUE(b.was_reached());
  // The ports past the limit must not even be contacted, which the result's size alone wouldn't
  // show.
  EXPECT_FALSE(ninth.was_reached());
  EXPECT_FALSE(tenth.was_reached());
  // The .invalid domain is reserved and doesn't resolve. The port is an open one, so the failure
  // comes from the name.
  EXPECT_FALSE(port_open("no-such-host.invalid", a.port));
}

TEST(Mount, RefusesBeforeAnythingElse) {
  // The address check turns this down with the same sentence as parse_share_address, so the test
  // needs no mount service.
  auto r = mount_blocking("ftp://nas/manga", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Only smb://, https:// and http:// addresses can be connected.");
}

}  // namespace
}  // namespace varnel::netfs
