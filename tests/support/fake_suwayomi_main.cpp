// The fake Suwayomi as a program, for the end-to-end tests and the
// benchmark: reads a scenario file, prints {"port": …, "origin": …} on one
// line and serves until its standard input closes.
//   fake_suwayomi SCENARIO.json
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/fake_suwayomi.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake_suwayomi SCENARIO.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  auto scenario = nlohmann::json::parse(in, nullptr, false);
  if (scenario.is_discarded()) {
    std::fprintf(stderr, "fake_suwayomi: %s is not JSON\n", argv[1]);
    return 2;
  }
  varnel::testing::FakeSuwayomi fake(scenario);
  if (!fake.ok()) return 1;
  nlohmann::json ready = {{"port", fake.port()}, {"origin", fake.origin()}};
  std::cout << ready.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
