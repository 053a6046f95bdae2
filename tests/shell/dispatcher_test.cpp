/*
 * Checks how a command name and its JSON arguments become an answer, and how the thread pool
 * behind blocking commands grows, shrinks and wakes. A global environment registers the shell's
 * commands and a few small handlers once, before the first test. Most tests then go through
 * `call`, which hands the request to `dispatcher::handle` and waits for the callback's result. The
 * handlers report back through process-wide counters and a gate that are not reset between tests,
 * so a new test must not count on their starting values. The pool tests build their own
 * `ThreadPool` and touch none of this.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/commands.h"
#include "shell/runtime.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

// Counts handler bodies that got past decoding. Tests compare it with a value read beforehand,
// since other tests raise it too.
std::atomic<int> g_reader_page_runs{0};
// Only ever goes up, so it proves an overlap for the first pair of "meet" calls and no later one.
std::atomic<int> g_meeting{0};
// Written by the thread that runs the main loop, before the loop starts, so a job run by that loop
// reads the final value.
std::thread::id g_main_thread;

// A gate that "hold" calls wait at until a "release" call opens it.
std::mutex g_gate_mu;
std::condition_variable g_gate_cv;
// Guarded by `g_gate_mu`. Once "release" sets it, it stays true, and a later "hold" returns at
// once.
bool g_gate_open = false;

// The shell's own commands plus test handlers on rows whose features are not
// linked into this test.
class DispatcherEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    app().states().manage<CloseToTray>();
    register_shell_commands();
    // Arguments are decoded in the order path, chapterIndex, pageIndex, and the counter comes
    // after all three. A failed `req` leaves the handler there, so the error names the first bad
    // key and the count stays put.
    register_command("reader_page", [](Call& c) -> Result<json> {
      auto path = c.args.req<std::string>("path");
      auto chapter = c.args.req<std::uint32_t>("chapterIndex");
      auto page = c.args.req<std::uint32_t>("pageIndex");
      ++g_reader_page_runs;
      return json{{"path", path}, {"c", chapter}, {"pg", page}};
    });
    // Answers with what it decoded: a missing path becomes null and missing indices become a count
    // of 0, so a test can compare an omitted key with an explicit null.
    register_command("chapter_thumb_urls", [](Call& c) -> Result<json> {
      auto path = c.args.opt<std::string>("path");
      auto indices = c.args.opt<std::vector<int>>("indices");
      return json{{"path", path ? json(*path) : json(nullptr)}, {"n", indices ? indices->size() : 0}};
    });
    // The path picks the behaviour: "throw" ends in an exception, "fail" in an ordinary failure,
    // "hold" waits at the gate, "release" opens it, and a path starting with "meet" looks for a
    // partner. Another path is echoed.
    register_command("scan_series", [](Call& c) -> Result<json> {
      auto path = c.args.req<std::string>("path");
      if (path == "throw") throw std::runtime_error("disk on fire");
      if (path == "fail") return fail("Not a folder: fail");
      if (path == "hold") {
        std::unique_lock lock(g_gate_mu);
        // The answer is true when the gate opened and false when 30 s ran out, so a caller can
        // tell a release from a timeout.
        return json(g_gate_cv.wait_for(lock, 30s, [] { return g_gate_open; }));
      }
      if (path == "release") {
        {
          std::lock_guard lock(g_gate_mu);
          g_gate_open = true;
        }
        g_gate_cv.notify_all();
        return json(true);
      }
      if (path.starts_with("meet")) {
        // Both calls must be running at once for either to see the other.
        ++g_meeting;
        // Shorter than the 5 s that `call` waits, so two calls that run one after the other give a
        // plain false for the first instead of "timed out".
        auto until = std::chrono::steady_clock::now() + 3s;
        while (g_meeting < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return json(g_meeting >= 2);
      }
      return json(path);
    });
    // Ignores its arguments and answers whether it runs on the thread recorded as the main one.
    register_command("open_folder",
                     [](Call&) -> Result<json> { return json(std::this_thread::get_id() == g_main_thread); });
  }
};
// GoogleTest takes ownership of the environment and runs its `SetUp` before the first test; the
// variable exists only to make the registration happen during static initialization.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DispatcherEnv);

// Turns the callback interface into a blocking one. An unknown name gets the not-found text here,
// because `handle` returns false without answering; an answer that takes over 5 s becomes "timed
// out".
Result<json> call(const std::string& name, const json* payload) {
  std::promise<Result<json>> p;
  auto f = p.get_future();
  bool known = dispatcher::handle(name, payload, [&p](Result<json> r) { p.set_value(std::move(r)); });
  if (!known) return fail(dispatcher::not_found_message(name));
  if (f.wait_for(5s) != std::future_status::ready) return fail("timed out");
  return f.get();
}

Result<json> call(const std::string& name, const json& payload) { return call(name, &payload); }

TEST(Dispatcher, DecodeFailuresNameTheCommandAndKey) {
  struct Case {
    const char* name;
    json args;
    std::string want;
  };
  // Where several keys are wrong the first one decoded is expected. In the first case
  // `chapter_index` is not accepted for `chapterIndex`, yet the error is about `path`, which is
  // missing and read earlier.
  const Case cases[] = {
      {"reader_page",
       {{"chapter_index", 1}},
       "invalid args `path` for command `reader_page`: command reader_page missing required key path"},
      {"reader_page",
       {{"path", "/s"}, {"chapter_index", 1}, {"pageIndex", 0}},
       "invalid args `chapterIndex` for command `reader_page`: command reader_page missing required key chapterIndex"},
      {"reader_page",
       {{"path", "/s"}, {"chapterIndex", -1}, {"pageIndex", 0}},
       "invalid args `chapterIndex` for command `reader_page`: invalid value: integer `-1`, expected u32"},
      {"reader_page",
       {{"path", "/s"}, {"chapterIndex", 1.5}, {"pageIndex", 0}},
       "invalid args `chapterIndex` for command `reader_page`: invalid type: floating point `1.5`, expected u32"},
      {"reader_page",
       {{"path", nullptr}},
       "invalid args `path` for command `reader_page`: [json.exception.type_error.302] type must be string, but is "
       "null"},
      {"set_close_to_tray",
       {{"enabled", "yes"}},
       "invalid args `enabled` for command `set_close_to_tray`: [json.exception.type_error.302] type must be boolean, "
       "but is string"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(Dispatcher, FailedDecodingNeverRunsTheHandler) {
  int before = g_reader_page_runs;
  // The path is valid and only `chapterIndex` has the wrong type, so decoding has already begun
  // when it fails.
  auto r = call("reader_page", json{{"path", "/s"}, {"chapterIndex", "x"}, {"pageIndex", 0}});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(g_reader_page_runs, before);
}

TEST(Dispatcher, BytesPayloadIsRefusedForTheFirstKey) {
  // A literal nullptr picks the pointer overload of `call`, not the one taking json. The
  // dispatcher reads a null pointer as a bytes payload, which differs from a JSON null.
  auto r = call("reader_page", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "invalid args `path` for command `reader_page`: command reader_page expected a value for key path but "
            "the IPC call used a bytes payload");
  // A command without arguments does not care.
  EXPECT_TRUE(call("cpu_count", nullptr).ok());
}

TEST(Dispatcher, NullAndOmittedOptionalsAgreeAndExtraKeysAreIgnored) {
  auto omitted = call("chapter_thumb_urls", json::object());
  auto nulls = call("chapter_thumb_urls", json{{"path", nullptr}, {"indices", nullptr}, {"extra", 1}});
  ASSERT_TRUE(omitted.ok());
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(omitted.value(), nulls.value());
  auto ok = call("reader_page", json{{"path", "/s"}, {"chapterIndex", 2}, {"pageIndex", 3}, {"zzz", true}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), (json{{"path", "/s"}, {"c", 2}, {"pg", 3}}));
}

TEST(Dispatcher, UnknownNamesAndMissingFeatures) {
  // An unknown name is reported by the return value alone; the callback must not run, hence the
  // `FAIL()` inside it.
  EXPECT_FALSE(dispatcher::handle("reader_pages", nullptr, [](Result<json>) { FAIL(); }));
  EXPECT_EQ(dispatcher::not_found_message("reader_pages"), "Command reader_pages not found");
  // This name is known but has no handler here. The answer therefore comes through the callback,
  // with a text of its own rather than "not found".
  auto r = call("organize_series", json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Organizing is not available in this version of Varnel yet.");
}

TEST(Dispatcher, FeatureFailuresAndAbnormalEndsAreAnsweredAndPoolsKeepServing) {
  auto failed = call("scan_series", json{{"path", "fail"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Not a folder: fail");
  auto thrown = call("scan_series", json{{"path", "throw"}});
  ASSERT_FALSE(thrown.ok());
  EXPECT_NE(thrown.error().find("disk on fire"), std::string::npos);
  // The same command once more after an exception, to show that the throw cost the pool nothing it
  // needs for the next job.
  auto again = call("scan_series", json{{"path", "/lib/a"}});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), "/lib/a");
}

TEST(Dispatcher, SyncAnswersBeforeReturningAndBlockingCallsRunTogether) {
  bool answered = false;
  json args = {{"enabled", false}};
  // The callback writes to a plain local with no lock, which is right only because this command
  // answers before `handle` returns.
  dispatcher::handle("set_close_to_tray", &args, [&](Result<json> r) { answered = r.ok() && r.value().is_null(); });
  EXPECT_TRUE(answered);
  EXPECT_FALSE(app().state<CloseToTray>().enabled);

  // Two blocking calls are in flight together: each waits for the other.
  auto a = std::async(std::launch::async, [] { return call("scan_series", json{{"path", "meet-a"}}); });
  auto b = std::async(std::launch::async, [] { return call("scan_series", json{{"path", "meet-b"}}); });
  EXPECT_EQ(a.get().value(), true);
  EXPECT_EQ(b.get().value(), true);
}

TEST(Dispatcher, WaitingBlockingCallsNeverHoldUpTheNextOne) {
  // More waiting calls than the pool's base threads: the call that ends
  // their wait must still get a thread of its own.
  const unsigned held = 4 * std::max(1u, std::thread::hardware_concurrency()) + 16;
  std::atomic<unsigned> answered{0}, released{0};
  std::mutex mu;
  std::condition_variable cv;
  json hold = {{"path", "hold"}};
  for (unsigned i = 0; i < held; ++i)
    dispatcher::handle("scan_series", &hold, [&](Result<json> r) {
      // Raised before `answered`, so once all answers are counted this number is final as well.
      if (r.ok() && r.value() == true) ++released;
      // Counting and notifying under the lock keeps the test from waking and destroying `cv` while
      // a callback still uses it.
      std::lock_guard lock(mu);
      ++answered;
      cv.notify_all();
    });
  auto r = call("scan_series", json{{"path", "release"}});
  ASSERT_TRUE(r.ok()) << r.error();
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return answered == held; }));
  EXPECT_EQ(released, held);
}

TEST(ThreadPool, GrowsWhileJobsWaitAndShrinksToItsBase) {
  ThreadPool pool("test", 2, 16, 20ms);
  // Ten jobs that can only finish together, so each needs a thread.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, met = 0, done = 0;
  for (int i = 0; i < 10; ++i)
    pool.post([&] {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      if (cv.wait_for(lock, 30s, [&] { return arrived == 10; })) ++met;
      ++done;
      cv.notify_all();
    });
  {
    std::unique_lock lock(mu);
    // Twice the 30 s a job waits, so jobs that gave up are still counted as done and the shortfall
    // shows up in `met`.
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return done == 10; }));
    EXPECT_EQ(met, 10);
  }
  auto until = std::chrono::steady_clock::now() + 30s;
  while (pool.threads() > 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.threads(), 2u);
}

TEST(ThreadPool, AJobBeyondThePollingThreadsWakesASleepingOne) {
  ThreadPool pool("test", 2, 2);
  std::atomic<int> met{0};
  auto meet = [&] {
    // Counts first and waits afterwards, so `met` reaches 2 even if the jobs run in turn: the
    // first leaves after 5 s and the second still counts.
    ++met;
    auto until = std::chrono::steady_clock::now() + 5s;
    while (met < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  for (int round = 0; round < 50; ++round) {
    // Both threads asleep, then one just done with a job and polling: the
    // next two jobs need both, the second one the sleeping thread.
    met = 0;
    pool.post(meet);
    pool.post(meet);
    while (met < 2) std::this_thread::yield();
    std::this_thread::sleep_for(2ms);
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    while (!ran) std::this_thread::yield();
    std::atomic<bool> first_met{false}, second_ran{false};
    // This job can succeed only while the next one runs beside it. If the second job stayed queued
    // until this one ended, `first_met` would be stored as false.
    pool.post([&] {
      auto until = std::chrono::steady_clock::now() + 5s;
      while (!second_ran && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      first_met = second_ran.load();
    });
    pool.post([&] { second_ran = true; });
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!first_met && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(first_met) << "round " << round;
    std::this_thread::sleep_for(2ms);
  }
}

TEST(Dispatcher, InvokeRunsSyncCommandsOnTheMainThread) {
  MainLoop loop;
  std::thread main([&] {
    g_main_thread = std::this_thread::get_id();
    loop.run();
  });
  // The poster refers to the local `loop`, so it is removed below before the loop quits and goes
  // out of scope.
  runtime::set_main_poster([&](Job j) { loop.post(std::move(j)); });
  std::promise<Result<json>> p;
  dispatcher::invoke("open_folder", json{{"path", "/"}}, [&](Result<json> r) { p.set_value(std::move(r)); });
  auto r = p.get_future().get();
  runtime::set_main_poster(nullptr);
  loop.quit();
  main.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), true);

  std::promise<Result<json>> q;
  // An unknown name is answered through the callback here, unlike with `handle`, and needs no main
  // poster.
  dispatcher::invoke("reader_pages", json::object(), [&](Result<json> r) { q.set_value(std::move(r)); });
  EXPECT_EQ(q.get_future().get().error(), "Command reader_pages not found");
}

}  // namespace
}  // namespace varnel
