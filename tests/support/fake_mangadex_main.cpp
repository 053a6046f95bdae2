// The fake MangaDex as a program, for the end-to-end tests: reads a
// scenario file, prints {"origin": …, "ca": …} on one line and serves until
// its standard input closes.
//   fake_mangadex SCENARIO.json DIR
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/fake_mangadex.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_mangadex SCENARIO.json DIR\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  auto scenario = nlohmann::json::parse(in, nullptr, false);
  if (scenario.is_discarded()) {
    std::fprintf(stderr, "fake_mangadex: %s is not JSON\n", argv[1]);
    return 2;
  }
  varnel::testing::FakeMangadex fake(scenario, argv[2]);
  if (!fake.ok()) return 1;
  nlohmann::json ready = {{"origin", fake.origin()}, {"ca", fake.ca_file().string()}};
  std::cout << ready.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
