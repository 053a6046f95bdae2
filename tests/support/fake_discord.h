// A fake Discord desktop application: a listening Unix socket named like
// Discord's ("discord-ipc-N") in a folder the test gives, speaking its
// frames (4-byte little-endian opcode, 4-byte little-endian length, JSON).
//
// It answers a handshake with a READY event unless told to refuse it (an
// "ERROR" event in an opcode-1 frame, or opcode 2), to answer with a bare
// header of a given length, or to wait before answering (a slow peer). It
// answers each SET_ACTIVITY with its nonce (or an "ERROR" event), or
// drops the connection in place of an answer; it may send a PING first, and
// never answers a PONG. Every frame it reads is recorded with its
// connection number and arrival time. One thread per connection; the
// object is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel::testing {

class FakeDiscord {
 public:
  enum class Handshake { Ready, ErrorEvent, Close, Header };
  struct Behaviour {
    Handshake handshake = Handshake::Ready;
    std::uint32_t header_length = 0;     // Handshake::Header: the length announced (and sent)
    std::chrono::milliseconds delay{0};  // before every answer
    bool reject_activities = false;      // answer SET_ACTIVITY with an "ERROR" event
    bool close_unanswered = false;       // close the connection on a SET_ACTIVITY instead of answering
    // Before each answer to a SET_ACTIVITY: a PING (opcode 3) and an answer
    // carrying another nonce, as Discord may send between a request and its
    // answer.
    bool ping_first = false;
  };
  struct Received {
    int conn = 0;  // 1 for the first connection
    std::uint32_t opcode = 0;
    nlohmann::json payload;
    std::chrono::steady_clock::time_point at;
  };

  // Listens on `dir`/discord-ipc-`n`; `dir` must exist.
  FakeDiscord(const std::filesystem::path& dir, int n = 0);
  ~FakeDiscord();
  FakeDiscord(const FakeDiscord&) = delete;
  FakeDiscord& operator=(const FakeDiscord&) = delete;

  bool ok() const;
  std::filesystem::path path() const;
  void set_behaviour(Behaviour b);
  // Closes every open connection now.
  void drop_connections();

  std::vector<Received> frames() const;
  // The SET_ACTIVITY frames only.
  std::vector<Received> activities() const;
  int connections() const;
  // Waits until `pred(frames)` holds or `limit` passes. `pred` runs under
  // the fake's lock: it must not call the fake.
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& pred, std::chrono::milliseconds limit) const;
  // Called with each frame as it is read (the program form prints them).
  void on_frame(std::function<void(const Received&)> fn);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnel::testing
