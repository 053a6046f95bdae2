// The fake speech server as a program, for the end-to-end tests, the
// benchmark and by hand: serves AUDIO_FILE's bytes as speech and prints its
// origin on one line; it ends when its standard input closes.
//   fake_speech AUDIO_FILE [PORT]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/support/fake_speech.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fake_speech AUDIO_FILE [PORT]\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  std::stringstream audio;
  audio << f.rdbuf();
  if (!f) {
    std::fprintf(stderr, "fake_speech: cannot read %s\n", argv[1]);
    return 2;
  }
  varnel::testing::FakeSpeech fake(audio.str(), argc == 3 ? static_cast<std::uint16_t>(std::stoi(argv[2])) : 0);
  if (!fake.ok()) {
    std::fprintf(stderr, "fake_speech: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::cout << fake.origin() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
