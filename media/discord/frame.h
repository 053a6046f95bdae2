// One connection to the Discord desktop application's IPC socket and its
// frames: an 8-byte little-endian header (opcode, payload length) and a JSON
// payload in UTF-8. Reads and writes block for at most the socket's time
// limits (set_time_limits). Owned by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "shell/result.h"

namespace varnel::discord {

using json = nlohmann::ordered_json;

enum Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

// A received payload may be this long; one byte more is refused.
inline constexpr std::uint32_t kMaxPayload = 1 << 20;

struct Frame {
  std::uint32_t opcode = 0;
  json payload;  // null when the payload is not valid JSON
};

// The bytes of one frame: header, then the JSON text of `payload`.
std::string encode_frame(std::uint32_t opcode, const json& payload);

class Conn {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  Conn(Conn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Read and write time limits of the socket.
  void set_time_limits(std::chrono::milliseconds limit);

  // One frame; fails with the I/O error's text, "oversized frame from
  // Discord" above kMaxPayload, or "end of stream".
  Result<Frame> read();
  // The whole frame in one buffer; fails with the I/O error's text.
  Result<void> write(std::uint32_t opcode, const json& payload);
  // A frame made by encode_frame.
  Result<void> write_encoded(std::string_view bytes);

  int fd() const { return fd_; }

 private:
  Result<void> read_exact(char* at, std::size_t n);
  int fd_;
};

}  // namespace varnel::discord
