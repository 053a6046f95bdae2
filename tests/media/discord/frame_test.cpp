// Frames on a socket pair: the header's byte order, the size limit, payloads
// that are not JSON, a peer that goes away and one that says nothing.
#include "media/discord/frame.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace varnel::discord {
namespace {

// Each test puts a Conn on one end of a Unix socket pair and plays the peer by hand on the other,
// so frames are checked byte by byte with no Discord around. The Conn is given the first
// descriptor, while Pair keeps the second and closes it at the end unless close_peer already did.
// The header helper builds the eight bytes before a payload, both to compare with what Conn wrote
// and to feed its read.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn = std::make_unique<Conn>(fds[0]);
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void close_peer() {
    ::close(peer);
    // Tells the destructor there is nothing left to close; a second close could hit a descriptor
    // that was since given to something else.
    peer = -1;
  }
  std::unique_ptr<Conn> conn;
  int peer = -1;
};

// Opcode first, then length, each with its low byte first: header(1, 22) gives 01 00 00 00 16 00
// 00 00.
std::string header(std::uint32_t op, std::uint32_t len) {
  std::string h;
  for (std::uint32_t v : {op, len})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(v >> (8 * i) & 0xff));
  return h;
}

TEST(DiscordFrame, WritesLittleEndianHeaderBeforeJson) {
  Pair p;
  ASSERT_TRUE(p.conn->write(1, json{{"cmd", "SET_ACTIVITY"}}));
  char buf[64];
  ssize_t n = ::recv(p.peer, buf, sizeof buf, 0);
  // The JSON text is 22 bytes long, so the whole frame is 30 bytes and fits the 64-byte buffer.
  std::string want = header(1, 22) + R"({"cmd":"SET_ACTIVITY"})";
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), want);
}

TEST(DiscordFrame, ReadsWhatThePeerSends) {
  struct Case {
    const char* name;
    std::uint32_t announced;
    std::string body;  // sent after the header; "" with `fill` set sends `announced` bytes
    bool fill;
    bool ok;
    std::string error;
  };
  const std::uint32_t mib = 1 << 20;
  const Case cases[] = {
      {"json", 11, R"({"evt":"x"})", false, true, ""},
      {"not json reads as null", 3, "{{{", false, true, ""},
      {"exactly 1 MiB", mib, "", true, true, ""},
      {"one byte past 1 MiB", mib + 1, "", true, false, "oversized frame from Discord"},
      {"peer gone mid-body", 10, "{\"a\"", false, false, "end of stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    std::string bytes = header(1, c.announced);
    if (c.fill) {
      // Spaces between two quotes form one valid JSON string, so a body of any announced size
      // still parses and its length can be checked.
      std::string body(c.announced, ' ');
      body.front() = body.back() = '"';
      bytes += body;
    } else {
      bytes += c.body;
    }
    // Sending needs its own thread: a body of 1 MiB may not fit the socket's buffer, and send
    // would then block until read drains it. MSG_NOSIGNAL turns a vanished reader into an error
    // instead of a SIGPIPE. The shutdown afterwards is what read sees as the end of the stream in
    // the mid-body case.
    std::thread writer([&] {
      std::size_t off = 0;
      while (off < bytes.size()) {
        ssize_t put = ::send(p.peer, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (put <= 0) break;
        off += static_cast<std::size_t>(put);
      }
      ::shutdown(p.peer, SHUT_WR);
    });
    auto r = p.conn->read();
    // Has to come before the join, or a writer blocked in send would never finish.
    p.conn.reset();  // a refused frame is never read to its end
    writer.join();
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error());
    if (!c.ok) {
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    EXPECT_EQ(r->opcode, 1u);
    if (std::string(c.name) == "json") {
      EXPECT_EQ(r->payload, json({{"evt", "x"}}));
    } else if (std::string(c.name) == "not json reads as null") {
      EXPECT_TRUE(r->payload.is_null());
    } else if (c.fill) {
      // The two quotes are part of the body but not of the parsed string.
      EXPECT_EQ(r->payload.get<std::string>().size(), c.announced - 2);
    }
  }
}

TEST(DiscordFrame, ReadGivesUpAtTheTimeLimit) {
  Pair p;
  p.conn->set_time_limits(std::chrono::milliseconds(150));
  auto start = std::chrono::steady_clock::now();
  auto r = p.conn->read();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // The lower bound sits a little under the 150 ms limit to allow for timer rounding; it shows
  // that read really waited.
  EXPECT_GE(took, std::chrono::milliseconds(140));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(DiscordFrame, WriteToAClosedPeerFails) {
  Pair p;
  p.close_peer();
  // A SIGPIPE here would end the whole test program, so the loss must come back as an error.
  auto r = p.conn->write(1, json{{"a", 1}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace varnel::discord
