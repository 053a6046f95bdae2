// A fake speech server with an OpenAI-style audio interface on 127.0.0.1,
// for the tests, the end-to-end tests and the benchmark.
//
// The address's first path segment picks how it answers, so one server
// covers every case: a request to /CASE/v1/audio/voices or
// /CASE/v1/audio/speech (/v1/… or /v1/v1/… for the default case):
//
//   (default)  voices {"voices": ["b", "a", "b"]}; speech the audio bytes
//   objects    voices [{"id": "x", "name": "y"}, {"name": "z"},
//              {"id": 3, "name": "w"}, 7, null]
//   kokoro     voices af_heart, ef_dora, ff_siwis, alloy
//   none       voices []
//   string     voices {"voices": "x"}
//   array      voices ["a"] at the top level
//   html       an HTML page with status 200
//   missing    404 on both
//   slow       both after 7 s
//   boom       500 {"error": {"message": "boom"}}
//   detail     422 {"detail": [{"msg": "x"}]}
//   bad        400 {"error": "bad voice"}
//   empty      speech 200 with an empty body
//
// Every other path answers 404. Each request is recorded (method, target,
// body, User-Agent) before its answer. One thread per connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnel::testing {

class FakeSpeech {
 public:
  struct Seen {
    std::string method, target, body, user_agent;
  };

  // `port` 0 picks a free one.
  explicit FakeSpeech(std::string audio, std::uint16_t port = 0);
  ~FakeSpeech();
  FakeSpeech(const FakeSpeech&) = delete;
  FakeSpeech& operator=(const FakeSpeech&) = delete;

  bool ok() const;
  std::uint16_t port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::vector<Seen> seen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::testing
