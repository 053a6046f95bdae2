// Points the MangaDex settings at a FakeMangadex for one test.
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/fake_mangadex.h"

namespace varnel::testing {

struct FakeMangadexEnv {
  explicit FakeMangadexEnv(const FakeMangadex& fake) {
    setenv("VARNEL_MANGADEX_API", fake.origin().c_str(), 1);
    setenv("VARNEL_MANGADEX_COVERS", (fake.origin() + "/covers").c_str(), 1);
    setenv("VARNEL_MANGADEX_COVER_PREFIX", (fake.origin() + "/").c_str(), 1);
    setenv("VARNEL_MANGADEX_CA_FILE", fake.ca_file().c_str(), 1);
  }
  ~FakeMangadexEnv() {
    for (const char* v :
         {"VARNEL_MANGADEX_API", "VARNEL_MANGADEX_COVERS", "VARNEL_MANGADEX_COVER_PREFIX", "VARNEL_MANGADEX_CA_FILE"})
      unsetenv(v);
  }
};

// A loopback port bound and never listening, so a connection to it is
// refused: a MangaDex host that cannot be reached.
class ClosedPort {
 public:
  ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  bool ok() const { return port_ != 0; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// {"title": {"en": title}}
inline nlohmann::json titled(const std::string& title) { return {{"title", {{"en", title}}}}; }

inline nlohmann::json cover(const std::string& volume, const std::string& file, const std::string& locale) {
  return {{"volume", volume}, {"fileName", file}, {"locale", locale}};
}

}  // namespace varnel::testing
