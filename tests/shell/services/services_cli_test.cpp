// Connecting shares through the real program, with and without a session
// mount service.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  std::array<char, 4096> buf{};
  while (auto n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

const std::string kNoBus = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY ";

TEST(NetMount, WithoutAMountServiceAnswersOneSentence) {
  EXPECT_EQ(run(kNoBus + VARNEL_EXE + " --invoke net_mount '{\"url\":\"smb://nas/manga\",\"user\":null}'"),
            "Network shares can't be connected here: the desktop's mount service (gvfs) isn't running.\n");
  EXPECT_EQ(run(kNoBus + VARNEL_EXE + " --invoke net_mount '{\"url\":\"smb://nas_1/manga\"}'"),
            "That doesn't look like a server name.\n");
}

TEST(NetMount, ThroughTheSessionMountService) {
  // 127.0.0.1 runs no SMB or WebDAV server, so the service reports why.
  for (std::string url : {"smb://127.0.0.1/manga", "http://127.0.0.1:9/dav"}) {
    std::string out = run(kNoBus + "dbus-run-session -- " + VARNEL_EXE + " --invoke net_mount '{\"url\":\"" + url +
                          "\",\"user\":\"reader\"}'");
    if (out.find("mount service (gvfs) isn't running") != std::string::npos) GTEST_SKIP() << "no gvfs here";
    EXPECT_TRUE(out.starts_with("The system couldn't connect to 127.0.0.1. Check the address, the user name and "
                                "the password. ("))
        << url << ": " << out;
  }
}

}  // namespace
