// A raw binary command result on the loopback host's two command paths.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/beast/websocket.hpp>
#include <thread>

#include "shell/dispatcher.h"
#include "shell/hosts/loopback/loopback.h"
#include "shell/runtime.h"
#include "tests/http_client.h"

namespace varnel {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// Every byte value, a NUL first, and past one frame's usual size.
std::string audio_for(const std::string& text) {
  std::string out(1, '\0');
  // Since 31 is odd, any 256 consecutive values of i give all 256 byte values. The text's length
  // shifts the pattern: "hi" starts at 2, then 33, then 64. Only the length counts, so texts meant
  // to be told apart must differ in length, as "a" and "bb" do.
  for (int i = 0; i < 70000; ++i) out.push_back(static_cast<char>((i * 31 + text.size()) & 0xff));
  return out;
}

class RawResultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Nothing else registers in this program, so the row is free for a stand-in.
    register_command("kokoro_speak", [](Call& c) -> Result<json> {
      auto text = c.args.req<std::string>("text");
      if (text == "fail") return fail("no voice");
      return raw_bytes(audio_for(text));
    });
    // The loop gets its own thread because the test bodies block on network reads. It and the
    // poster are in place before the server exists, so no call can arrive without a loop to post
    // to.
    loop_ = new MainLoop;
    main_ = new std::thread([] { loop_->run(); });
    runtime::set_main_poster([](Job j) { loop_->post(std::move(j)); });
    server_ = new loopback::Server(loopback::Options{});
  }
  static void TearDownTestSuite() {
    // Teardown runs the other way: the server stops first, then the poster that uses loop_ is
    // cleared, and only then does the loop quit, which lets join return.
    server_->stop();
    runtime::set_main_poster(nullptr);
    loop_->quit();
    main_->join();
  }
  static inline MainLoop* loop_ = nullptr;
  static inline std::thread* main_ = nullptr;
  static inline loopback::Server* server_ = nullptr;
};

TEST_F(RawResultTest, HttpAnswersTheBytesAsOctetStreamAndFailuresAsJson) {
  testing::HttpClient c(server_->port());
  std::map<std::string, std::string> h = {{"X-Varnel-Token", server_->token()}};
  auto ok = c.request(http::verb::post, "/ipc/kokoro_speak", h, R"({"text":"hi","voice":"v","speed":1})");
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(ok.body, audio_for("hi"));
  auto bad = c.request(http::verb::post, "/ipc/kokoro_speak", h, R"({"text":"fail","voice":"v","speed":1})");
  EXPECT_EQ(bad.headers["content-type"], "application/json");
  EXPECT_EQ(bad.body, R"({"err":"no voice"})");
}

TEST_F(RawResultTest, SocketSendsABinaryFrameLedByTheCallsId) {
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
  timeval t{10, 0};
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  std::string token = server_->token();
  // The handshake sends the upgrade request, so the decorator that adds the token has to be set
  // before it.
  ws.set_option(
      websocket::stream_base::decorator([token](websocket::request_type& r) { r.set("X-Varnel-Token", token); }));
  ws.handshake("127.0.0.1:" + std::to_string(server_->port()), "/ipc");
  // An id past 32 bits shows both halves of its 8 bytes.
  const std::int64_t big = (std::int64_t{5} << 32) + 7;
  ws.write(boost::asio::buffer(R"({"id":)" + std::to_string(big) +
                               R"(,"cmd":"kokoro_speak","args":{"text":"a","voice":"v","speed":1}})"));
  ws.write(boost::asio::buffer(R"({"id":2,"cmd":"kokoro_speak","args":{"text":"fail","voice":"v","speed":1}})"));
  ws.write(boost::asio::buffer(R"({"id":3,"cmd":"kokoro_speak","args":{"text":"bb","voice":"v","speed":1}})"));
  std::map<std::int64_t, std::string> binary;
  std::string text;
  // Replies are sorted by kind and id, so they may come in any order. The loop ends at two
  // distinct binary ids plus one text frame; a repeated id would not raise the count.
  while (binary.size() + !text.empty() < 3) {
    boost::beast::flat_buffer b;
    ws.read(b);
    std::string frame = boost::beast::buffers_to_string(b.data());
    if (!ws.got_binary()) {
      text = frame;
      continue;
    }
    ASSERT_GE(frame.size(), 8u);
    std::uint64_t id = 0;
    // The id is read high byte first. For big, the bytes 0 0 0 5 0 0 0 7 give 5 after four steps
    // and (5 << 32) + 7 after eight. Without the unsigned cast, a byte of 0x80 or more could
    // sign-extend and overwrite the higher bits.
    for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(frame[i]);
    binary[static_cast<std::int64_t>(id)] = frame.substr(8);
  }
  // A missing id makes operator[] yield an empty string, so the comparison fails instead of
  // throwing.
  EXPECT_EQ(binary[big], audio_for("a"));
  EXPECT_EQ(binary[3], audio_for("bb"));
  EXPECT_EQ(text, R"({"id":2,"err":"no voice"})");
}

}  // namespace
}  // namespace varnel
