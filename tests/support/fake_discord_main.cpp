// The fake Discord as a program, for the end-to-end tests and by hand:
// listens on DIR/discord-ipc-0, prints {"socket": …} on one line, then one
// line per frame it reads ({"conn", "op", "payload", "ms"}, ms since it
// started) until its standard input closes. A line "drop" on standard input
// closes the open connections.
//   fake_discord DIR
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "tests/support/fake_discord.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_discord DIR\n");
    return 2;
  }
  varnel::testing::FakeDiscord fake(argv[1]);
  if (!fake.ok()) {
    std::fprintf(stderr, "fake_discord: cannot listen in %s\n", argv[1]);
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  std::mutex out;
  fake.on_frame([&](const varnel::testing::FakeDiscord::Received& r) {
    nlohmann::json line = {{"conn", r.conn},
                           {"op", r.opcode},
                           {"payload", r.payload},
                           {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(r.at - start).count()}};
    std::lock_guard lock(out);
    std::cout << line.dump() << std::endl;
  });
  {
    std::lock_guard lock(out);
    std::cout << nlohmann::json{{"socket", fake.path().string()}}.dump() << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line))
    if (line == "drop") fake.drop_connections();
  return 0;
}
