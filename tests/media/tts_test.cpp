// The speech-server commands through the real program (`varnel --invoke`)
// against the fake speech server, with speech that is real MP3 made at test
// time (espeak-ng, lame).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/http_client.h"
#include "tests/support/fake_speech.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Runs the program's speech commands as child processes against a fake server and checks what they
// print, how they exit and what the server received. Setup makes a real MP3, which the fake hands
// out as speech and the test later compares with the file each command wrote. One table drives
// everything: its rows run at the same time, their results are collected in order, and only then
// is the fake's list of requests searched. A file that cannot be read comes back as an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A port nothing listens on: bound, then let go.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays zero, which lets the system pick a free one; getsockname then tells which it
  // was.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct Outcome {
  // Stays -1 when the command did not exit normally, for example when a signal ended it.
  int status = -1;
  std::string out;
};

// `varnel --invoke NAME ARGS -o FILE`, stdout without its last newline.
Outcome invoke(const fs::path& dir, const std::string& name, const json& args, const fs::path& out_file) {
  // Invocations run on several threads, so the counter is atomic and each call gets an argument
  // file of its own.
  static std::atomic<int> seq{0};
  fs::path args_file = dir / ("args" + std::to_string(++seq) + ".json");
  std::ofstream(args_file, std::ios::binary) << args.dump();
  // The JSON reaches the command through a file and a quoted $(cat ...), because the shell does
  // not interpret the result again: quotes and dollar signs in the arguments survive.
  std::string cmd = std::string(VARNEL_EXE) + " --invoke " + name + " \"$(cat '" + args_file.string() + "')\" -o '" +
                    out_file.string() + "' 2>/dev/null";
  Outcome r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // Waits for the command to end; its exit code can only be known after the output has been read
  // to the end.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

class TtsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tts_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::string wav = (dir_ / "hello.wav").string(), mp3 = (dir_ / "hello.mp3").string();
    // lame runs only if espeak-ng succeeded. A fatal failure here keeps the test body from
    // running.
    ASSERT_EQ(
        std::system(("espeak-ng -w '" + wav + "' 'Hello there' && lame --quiet '" + wav + "' '" + mp3 + "'").c_str()),
        0)
        << "needs espeak-ng and lame";
    mp3_ = read_file(mp3);
    // An empty recording would equal an output file that was never written, and the audio
    // comparison would prove nothing.
    ASSERT_GT(mp3_.size(), 1000u);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string mp3_;
};

TEST_F(TtsTest, CommandsAnswerEachServerAsTheTokensSay) {
  testing::FakeSpeech fake(mp3_);
  ASSERT_TRUE(fake.ok());
  const std::string o = fake.origin(), off = "http://127.0.0.1:" + std::to_string(closed_port());
  const json say = {{"model", ""}, {"voice", "af_heart"}, {"text", "Hello there"}, {"speed", 1.3}};
  // Takes the arguments by value, so the shared say object stays unchanged. Rows with {} hold a
  // null value, which turns into an object when the key is set.
  auto with = [](json args, const char* key, json value) {
    args[key] = std::move(value);
    return args;
  };
  const std::string audio = "AUDIO";  // stands for the MP3's bytes written through -o
  // An empty target means the request is not looked up. Base addresses are trimmed and lose one
  // trailing /v1 before the path is added: origin/v1/ leads to /v1/audio/voices, and origin/v1/v1
  // to /v1/v1/audio/voices.
  struct Row {
    std::string what, cmd, url;
    json args;
    std::string out;
    int status;
    std::string target, body;  // a request the fake must have seen ("" for none)
  } rows[] = {
      {"nothing listening", "tts_voices", off, {}, "ttsOffline", 1},
      {"a list slower than 6 s", "tts_voices", o + "/slow", {}, "ttsTimeout", 1},
      {"404", "tts_voices", o + "/missing", {}, "ttsNoVoiceList", 1},
      {"voices not an array", "tts_voices", o + "/string", {}, "ttsNoVoiceList", 1},
      {"a top-level array", "tts_voices", o + "/array", {}, "ttsNoVoiceList", 1},
      {"an HTML page", "tts_voices", o + "/html", {}, "ttsNoVoiceList", 1},
      {"500", "tts_voices", o + "/boom", {}, "500 Internal Server Error from the server", 1},
      {"duplicates, white space and /v1/", "tts_voices", "  " + o + "/v1/ ", {}, R"(["a","b"])", 0, "/v1/audio/voices"},
      {"ids before names, strings only", "tts_voices", o + "/objects", {}, R"(["x","z"])", 0},
      {"an empty list", "tts_voices", o + "/none", {}, "[]", 0},
      {"/v1/v1 loses one /v1", "tts_voices", o + "/v1/v1", {}, R"(["a","b"])", 0, "/v1/v1/audio/voices"},
      {"speech, blank model", "tts_speak", o, say, audio, 0, "/v1/audio/speech",
       R"({"input":"Hello there","model":"kokoro","response_format":"mp3","speed":1.3,"voice":"af_heart"})"},
      {"speech, model trimmed", "tts_speak", o + "/v1", with(say, "model", " tts-1 "), audio, 0, "/v1/audio/speech",
       R"({"input":"Hello there","model":"tts-1","response_format":"mp3","speed":1.3,"voice":"af_heart"})"},
      {"speech slower than 6 s is waited out", "tts_speak", o + "/slow", say, audio, 0},
      {"speech, nothing listening", "tts_speak", off, say, "ttsOffline", 1},
      {"speech 500 with error.message", "tts_speak", o + "/boom", say, "ttsError: 500 Internal Server Error boom", 1},
      {"speech 422 with a detail array", "tts_speak", o + "/detail", say, "ttsError: " + net::status_text(422), 1},
      {"speech 400 with an error string", "tts_speak", o + "/bad", say, "ttsError: 400 Bad Request bad voice", 1},
      {"speech 404", "tts_speak", o + "/missing", say, "ttsError: 404 Not Found", 1},
      {"empty audio", "tts_speak", o + "/empty", say, "ttsError: empty audio", 1},
  };
  std::vector<std::future<Outcome>> runs;
  int k = 0;
  for (auto& r : rows) {
    fs::path out = dir_ / ("out" + std::to_string(k++));
    // All rows start at once, so the slow ones wait side by side. The output path is copied
    // because it goes away with each turn of the loop; the row is held by reference and outlives
    // the runs.
    runs.push_back(std::async(std::launch::async, [&, out] {
      Outcome got = invoke(dir_, r.cmd, with(r.args, "url", r.url), out);
      // A successful speech command prints the number of bytes written. The word AUDIO replaces
      // that number only if the file matches the MP3, so a wrong file leaves the number and fails
      // the comparison below.
      if (got.status == 0 && r.out == audio) {
        EXPECT_EQ(got.out, std::to_string(mp3_.size())) << r.what;
        if (read_file(out) == mp3_) got.out = audio;
      }
      return got;
    }));
  }
  k = 0;
  for (auto& r : rows) {
    Outcome got = runs[k++].get();
    EXPECT_EQ(got.out, r.out) << r.what;
    EXPECT_EQ(got.status, r.status) << r.what;
  }
  // Read only after every run has finished, so no request can still be on its way.
  auto seen = fake.seen();
  for (auto& r : rows) {
    if (r.target.empty()) continue;
    bool found = false;
    // Any matching request will do, since the runs arrive in no fixed order. The body is compared
    // only where the row gives one.
    for (auto& s : seen) found |= s.target == r.target && (r.body.empty() || s.body == r.body);
    EXPECT_TRUE(found) << r.what;
  }
  for (auto& s : seen) EXPECT_EQ(s.user_agent, "") << s.target;
}

}  // namespace
}  // namespace varnel
