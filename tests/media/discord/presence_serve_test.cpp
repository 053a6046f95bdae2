// Discord presence through `varnel --serve` against the fake Discord on a
// Unix socket in the program's own XDG_RUNTIME_DIR: merging and spacing of
// sends, clears, a lost connection, refused handshakes, frame sizes and a
// slow peer that must never hold up the commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/served_cli.h"
#include "tests/support/fake_discord.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::FakeDiscord;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test starts a fake Discord in a temporary folder, runs the real program with its
// environment pointing there, and calls the presence commands as a client would. It then checks
// the frames the fake recorded, with their times and connection numbers, against the program's
// status and log. The fake is declared before the program, so it exists when the program starts
// and goes away after it. Many sleeps and limits follow from two delays the tests expect: about 4
// s between sends and about 2 s before a new connection.
constexpr const char* kAppId = "1234567890123456789";

// The program with its runtime, temporary, cache and data folders in `dir`
// and the application id given or taken away.
class Program {
 public:
  explicit Program(const fs::path& dir, bool with_id = true)
      : served_(VARNEL_EXE, dir, prefix(dir.string(), with_id)) {}
  pid_t pid() const { return served_.pid(); }
  json call(const std::string& name, const json& args = json::object()) { return served_.call(name, args); }
  // An ok answer means the command was taken, not that anything was sent: the test without an
  // application id gets it as well.
  void set(const json& activity) {
    EXPECT_EQ(call("discord_presence_set", {{"activity", activity}}), json({{"ok", nullptr}}));
  }
  bool connected() { return call("discord_presence_status")["ok"]["connected"].get<bool>(); }
  std::string log() const { return served_.log(); }

 private:
  // All the folder variables of the socket search lead to the test's folder, so a Discord running
  // on the machine isn't found through them. An inherited application id is always removed first;
  // with_id then adds the test's own, and env applies that assignment after the removal.
  static std::string prefix(const std::string& d, bool with_id) {
    return "env -u VARNEL_DISCORD_APP_ID XDG_RUNTIME_DIR='" + d + "' TMPDIR='" + d + "' TMP='" + d + "' TEMP='" + d +
           "' XDG_CACHE_HOME='" + d + "/cache' XDG_DATA_HOME='" + d + "/data' " +
           (with_id ? std::string("VARNEL_DISCORD_APP_ID=") + kAppId + " " : std::string());
  }
  varnel::testing::Served served_;
};

class DiscordPresence : public ::testing::Test {
 protected:
  // A new folder for each test keeps its sockets, caches and logs apart from those of the others.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "discord-serve-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

json activity(const std::string& details) { return {{"details", details}, {"type", 0}}; }

// Handshakes, opcode 0, are counted as they are; with any other opcode only SET_ACTIVITY frames
// count, so other commands don't disturb the numbers.
std::size_t count(const std::vector<FakeDiscord::Received>& frames, std::uint32_t op) {
  std::size_t n = 0;
  for (auto& f : frames) n += f.opcode == op && (op == 0 || f.payload.value("cmd", "") == "SET_ACTIVITY");
  return n;
}
// Makes a condition for FakeDiscord::wait_for. n is captured by value because the lambda outlives
// this call.
auto activities_at_least(std::size_t n) {
  return [n](const std::vector<FakeDiscord::Received>& f) { return count(f, 1) >= n; };
}
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the limit, so a change during the last 20 ms sleep still counts.
  return pred();
}

// A goes out at once, and B and C both arrive within the send gap, so only C may follow. C is then
// set again with its members reordered, which must send nothing.
TEST_F(DiscordPresence, MergesQuickChangesAndSpacesSends) {
  FakeDiscord fake(dir_);
  ASSERT_TRUE(fake.ok());
  Program p(dir_);
  auto a = activity("A"), b = activity("B");
  // The json alias here is ordered_json, which keeps members as written, so the repeat below
  // really reaches the program in another order.
  json c = {{"details", "C"}, {"assets", {{"large_image", "varnel"}, {"large_text", "Varnel"}}}};
  auto asked = Clock::now();
  p.set(a);
  ASSERT_TRUE(fake.wait_for(activities_at_least(1), 3s));
  p.set(b);
  std::this_thread::sleep_for(300ms);
  p.set(c);
  ASSERT_TRUE(fake.wait_for(activities_at_least(2), 6s));
  // The same activity with its members in another order is no change.
  p.set({{"assets", {{"large_text", "Varnel"}, {"large_image", "varnel"}}}, {"details", "C"}});
  // Longer than the send gap, so a repeat that was merely held back would have arrived by now.
  std::this_thread::sleep_for(4500ms);

  auto frames = fake.frames();
  // The handshake and two activities.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames[0].opcode, 0u);
  EXPECT_EQ(frames[0].payload, nlohmann::json({{"client_id", kAppId}, {"v", 1}}));
  auto acts = fake.activities();
  ASSERT_EQ(acts.size(), 2u) << "the middle activity or the repeat was sent";
  EXPECT_LT(acts[0].at - asked, 1s) << "the first activity waited";
  // Going through text turns the ordered_json into a plain json, where the order of members no
  // longer matters for the comparison.
  EXPECT_EQ(acts[0].payload["args"]["activity"], nlohmann::json::parse(a.dump()));
  EXPECT_EQ(acts[0].payload["args"]["pid"], p.pid());
  EXPECT_EQ(acts[0].payload["nonce"], "varnel-1");
  EXPECT_EQ(acts[1].payload["args"]["activity"], nlohmann::json::parse(c.dump()));
  EXPECT_EQ(acts[1].payload["nonce"], "varnel-2");
  auto gap = acts[1].at - acts[0].at;
  // The bounds leave some room around a gap of 4 s for timers and a busy machine.
  EXPECT_GE(gap, 3900ms);
  EXPECT_LT(gap, 4600ms);
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_TRUE(p.connected());
}

TEST_F(DiscordPresence, ClearsOnlyWhatIsShown) {
  FakeDiscord fake(dir_);
  Program p(dir_);
  // Nothing is shown yet, so there is nothing to clear and no reason to connect.
  p.set(nullptr);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(fake.connections(), 0) << "a clear opened a connection";
  p.set(activity("A"));
  ASSERT_TRUE(fake.wait_for(activities_at_least(1), 3s));
  p.set(nullptr);
  // The clear counts as the second activity, since it is a SET_ACTIVITY frame too, with a null
  // activity.
  ASSERT_TRUE(fake.wait_for(activities_at_least(2), 6s));
  auto acts = fake.activities();
  EXPECT_TRUE(acts[1].payload["args"]["activity"].is_null());
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_TRUE(p.connected());
}

TEST_F(DiscordPresence, ComesBackAfterDiscordCloses) {
  FakeDiscord fake(dir_);
  Program p(dir_);
  p.set(activity("A"));
  ASSERT_TRUE(fake.wait_for(activities_at_least(1), 3s));
  ASSERT_TRUE(wait_until([&] { return p.connected(); }, 1s));
  // Discord goes away while the next activity is on its way.
  fake.set_behaviour({.close_unanswered = true});
  // Lets the send gap after A run out, so B goes out at once and meets the closing connection.
  std::this_thread::sleep_for(4s);
  p.set(activity("B"));
  ASSERT_TRUE(fake.wait_for(activities_at_least(2), 3s));
  // B's arrival stands for the moment of the loss; the wait before the new connection is measured
  // from here.
  auto closed = fake.activities()[1].at;
  // Back to normal answers before the program reconnects, or the new connection would be closed as
  // well.
  fake.set_behaviour({});
  ASSERT_TRUE(wait_until([&] { return !p.connected(); }, 1500ms)) << "still connected after Discord closed";
  ASSERT_TRUE(fake.wait_for(activities_at_least(3), 5s));
  auto acts = fake.activities();
  EXPECT_EQ(acts[2].conn, 2);
  // Nonces start again with each connection. B had no answer on the first one, so it is sent once
  // more as varnel-1 on the second.
  EXPECT_EQ(acts[2].payload["nonce"], "varnel-1");
  EXPECT_EQ(acts[2].payload["args"]["activity"], nlohmann::json::parse(activity("B").dump()));
  // Bounds around a pause of about 2 s before reconnecting: not at once, but without a long wait
  // either.
  EXPECT_GE(acts[2].at - closed, 1900ms);
  EXPECT_LT(acts[2].at - closed, 3500ms);
  EXPECT_EQ(count(fake.frames(), 0), 2u);
  EXPECT_TRUE(wait_until([&] { return p.connected(); }, 1s));
  EXPECT_NE(p.log().find("discord presence: connection lost ("), std::string::npos) << p.log();
}

TEST_F(DiscordPresence, ARejectedActivityKeepsTheConnection) {
  FakeDiscord fake(dir_);
  fake.set_behaviour({.reject_activities = true});
  Program p(dir_);
  p.set(activity("A"));
  ASSERT_TRUE(fake.wait_for(activities_at_least(1), 3s));
  EXPECT_TRUE(
      wait_until([&] { return p.log().find("discord: discord presence rejected: {") != std::string::npos; }, 1s))
      << p.log();
  EXPECT_TRUE(p.connected());
  // Past the send gap, so a retry of the rejected activity would show up in the count.
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(fake.activities().size(), 1u) << "a rejected activity was sent again before it changed";
  EXPECT_EQ(fake.connections(), 1);
}

// Discord's PING between a request and its answer gets a PONG of the same
// payload, and an answer to another nonce is passed over: the rejection
// read is this activity's own, and the connection stays.
TEST_F(DiscordPresence, AnswersPingsAndWaitsForItsOwnNonce) {
  FakeDiscord fake(dir_);
  fake.set_behaviour({.reject_activities = true, .ping_first = true});
  Program p(dir_);
  p.set(activity("A"));
  auto pongs = [](std::size_t n) {
    return [n](const std::vector<FakeDiscord::Received>& f) {
      std::size_t got = 0;
      // The next PONG has to carry the next number: with got at 0 only {"ping": 1} counts, then
      // only {"ping": 2}. A repeated or mixed-up payload doesn't raise the count.
      for (auto& r : f) got += r.opcode == 4 && r.payload == nlohmann::json({{"ping", got + 1}});
      return got >= n;
    };
  };
  ASSERT_TRUE(fake.wait_for(pongs(1), 3s)) << "no PONG for the PING";
  EXPECT_TRUE(
      wait_until([&] { return p.log().find("discord: discord presence rejected: {") != std::string::npos; }, 1s))
      << "the answer to another nonce was taken for this one\n"
      << p.log();
  // The pings go on but the rejections stop, so B gets an ordinary answer on the same connection.
  fake.set_behaviour({.ping_first = true});
  p.set(activity("B"));
  ASSERT_TRUE(fake.wait_for(pongs(2), 6s));
  EXPECT_TRUE(wait_until([&] { return p.connected(); }, 1s));
  EXPECT_EQ(fake.connections(), 1);
  EXPECT_EQ(fake.activities().size(), 2u);
}

TEST_F(DiscordPresence, HandshakeAnswers) {
  struct Case {
    const char* name;
    FakeDiscord::Behaviour b;
    bool accepted;
    const char* logged;
  };
  // The last two cases are the two sides of the size limit: a header announcing 1048577 bytes ends
  // the attempt, while one announcing 1048576 is accepted and the activity follows.
  const Case cases[] = {
      {"an ERROR event in an ordinary frame",
       {.handshake = FakeDiscord::Handshake::ErrorEvent},
       false,
       "discord presence: Discord refused the handshake: {"},
      {"opcode 2",
       {.handshake = FakeDiscord::Handshake::Close},
       false,
       "discord presence: Discord refused the handshake: {"},
      {"a header past 1 MiB",
       {.handshake = FakeDiscord::Handshake::Header, .header_length = (1u << 20) + 1},
       false,
       "discord presence: oversized frame from Discord"},
      {"a header of exactly 1 MiB", {.handshake = FakeDiscord::Handshake::Header, .header_length = 1u << 20}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the array names the folder, so each case has its own socket and log. This
    // needs c to be a reference into cases, not a copy.
    fs::path dir = dir_ / std::to_string(&c - cases);
    fs::create_directories(dir);
    FakeDiscord fake(dir);
    fake.set_behaviour(c.b);
    Program p(dir);
    p.set(activity("A"));
    // Waiting for the handshake first means the shorter wait below measures the time after the
    // refusal, not the program's start.
    ASSERT_TRUE(fake.wait_for([](auto& f) { return count(f, 0) >= 1; }, 3s));
    // In a refused case this runs its full second, as it is waiting for something that must not
    // come.
    bool sent = fake.wait_for(activities_at_least(1), c.accepted ? 3s : 1s);
    EXPECT_EQ(sent, c.accepted);
    EXPECT_TRUE(wait_until([&] { return p.connected() == c.accepted; }, 1s));
    if (!c.accepted) {
      EXPECT_TRUE(wait_until([&] { return p.log().find(c.logged) != std::string::npos; }, 1s)) << p.log();
    }
  }
}

TEST_F(DiscordPresence, ASlowPeerNeverHoldsUpTheCommands) {
  FakeDiscord fake(dir_);
  fake.set_behaviour({.delay = 3s});
  Program p(dir_);
  p.set(activity("A"));
  ASSERT_TRUE(fake.wait_for([](auto& f) { return count(f, 0) >= 1; }, 3s));
  // The worker now waits on the handshake's answer.
  for (int i = 0; i < 5; ++i) {
    auto start = Clock::now();
    // Five changes while the handshake is unanswered. Each pass makes two calls, and both must
    // return without waiting for the peer.
    p.set(activity("B" + std::to_string(i)));
    EXPECT_FALSE(p.connected());
    EXPECT_LT(Clock::now() - start, 1500ms);  // well under the peer's 3 s hold, even on a loaded machine
  }
  // What the handshake held goes first; what came meanwhile, merged, one
  // send gap later.
  ASSERT_TRUE(fake.wait_for(activities_at_least(2), 10s));
  auto acts = fake.activities();
  EXPECT_EQ(acts[0].payload["args"]["activity"]["details"], "A");
  // B0 to B3 were replaced before the gap ended, so only the latest change is sent.
  EXPECT_EQ(acts[1].payload["args"]["activity"]["details"], "B4");
}

TEST_F(DiscordPresence, WithoutAnApplicationIdNothingConnects) {
  FakeDiscord fake(dir_);
  Program p(dir_, false);
  // configured is false for want of an id, although a fake Discord is there to be found.
  EXPECT_EQ(p.call("discord_presence_status"), json({{"ok", {{"configured", false}, {"connected", false}}}}));
  p.set(activity("A"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(fake.connections(), 0);
}

}  // namespace
