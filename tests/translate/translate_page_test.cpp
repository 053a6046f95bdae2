// translate_page_impl end to end on pages drawn at test time: the offline
// engine's seam, the fake language-model server and the scripted system
// bridge as back ends; claims, the cache and the saved translations
// around them.
#include "translate/translate_page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "library/pages/page_epoch.h"
#include "shell/dispatcher.h"
#include "shell/runtime.h"
#include "tests/library/fixture.h"
#include "tests/translate/fake_llm.h"
#include "tests/translate/store_env.h"
#include "tests/translate/test_bridge.h"
#include "tests/translate/translate_pages.h"
#include "translate/history/history.h"
#include "translate/llm/page.h"
#include "translate/machine_text.h"
#include "translate/ocr/page.h"
#include "translate/ocr/recognizer.h"
#include "translate/page_cache.h"
#include "translate/page_key.h"
#include "translate/system_translation.h"

namespace varnel::translate {
namespace {

using namespace std::chrono_literals;
using testing::draw_page;

// The offline engine's seam: "TARGET:N:TEXT" with N counting its calls;
// optionally slow, or waiting (up to 30 s) until `g_meet` calls are inside
// at once, and watching how many calls overlap.
std::atomic<int> g_calls{0}, g_inside{0}, g_most{0}, g_delay_ms{0}, g_meet{0}, g_arrived{0};
// Guards the arrival of calls: g_arrived is raised under this lock, so a waiter cannot miss the
// change between testing its condition and going to sleep.
std::mutex g_mu;
std::condition_variable g_cv;

Result<Texts> fake_offline(const Texts& texts, std::string_view, std::string_view target) {
  // Taken once on entry, so the number in the reply stays this call's own even if others arrive
  // while it waits.
  const int n = ++g_calls;
  {
    std::unique_lock lock(g_mu);
    const int now = ++g_inside;
    g_most = std::max(g_most.load(), now);
    ++g_arrived;
    g_cv.notify_all();
    // With g_meet at 0 this passes at once. It tests g_arrived, which only rises, since g_inside
    // may have dropped again when a partner has already left. The time limit makes calls that run
    // one after another fail the test and not hang it.
    g_cv.wait_for(lock, 30s, [] { return g_arrived >= g_meet; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_ms.load()));
  // Lowered after the delay, so the sleep counts as time inside the engine when overlaps are
  // measured.
  --g_inside;
  Texts out;
  for (const auto& t : texts) out.push_back(std::string(target) + ":" + std::to_string(n) + ":" + t);
  return out;
}

class CommandsEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    register_page_commands();
    // OpenSSL sets itself up on first use; here, on the main thread: the
    // blocking pool's threads outlive the test, and LeakSanitizer counts
    // the thread-local error state of a live one as lost.
    (void)glossary_hash({});
  }
};
// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// object, so it must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CommandsEnv);

// Turns the dispatcher's callback into a blocking call: the callback fills the promise and this
// thread waits on its future. If handle returns false the command is not registered and there is
// nothing to wait for.
Result<json> call(const json& payload) {
  std::promise<Result<json>> p;
  auto f = p.get_future();
  if (!dispatcher::handle("translate_page", &payload, [&p](Result<json> r) { p.set_value(std::move(r)); }))
    return fail("unknown command");
  if (f.wait_for(120s) != std::future_status::ready) return fail("timed out");
  return f.get();
}

std::vector<std::string> texts_of(const std::vector<TranslatedBubble>& bubbles) {
  std::vector<std::string> out;
  for (const auto& b : bubbles) out.push_back(b.text);
  return out;
}

// All tests share one directory and one history, and forget_all clears the memory cache but not
// the saved translations. A test that counts engine calls therefore needs a target name that no
// earlier test used, such as "t-once".
class TranslatePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    dir_->file("Series/Ch 1/001.png", draw_page(testing::weights_page()));
    dir_->file("Series/Ch 1/002.png", draw_page(testing::one_balloon_page("WHERE ARE YOU GOING?")));
    dir_->file("Broken/Ch 1/001.png", draw_page(testing::one_balloon_page("WAIT FOR ME!")));
    testing::history_root();
  }
  static void TearDownTestSuite() {
    // The background keepers have to finish before their series directory is removed.
    llm::wait_for_keepers_for_testing();
    delete dir_;
  }
  void SetUp() override {
    forget_all();
    // g_inside is left out because each call lowers it again itself.
    g_calls = 0, g_most = 0, g_delay_ms = 0, g_meet = 0, g_arrived = 0;
    set_offline_engine(&fake_offline);
  }
  void TearDown() override {
    // Both back ends are global, so they are unhooked here lest the next test inherit them.
    set_offline_engine(nullptr);
    ffi::use_bridge(nullptr);
  }

  static std::string series(const char* name = "Series") { return (*dir_ / name).string(); }

  // The small page through the offline seam.
  static PageRequest request(const std::string& target) {
    PageRequest r;
    r.path = series();
    // Index 1 is 002.png, the page with a single balloon, so one text is expected.
    r.page_index = 1;
    r.target = target;
    r.offline = true;
    return r;
  }

  static std::string chapter_key(const std::string& name, const char* chapter) {
    return history::chapter_key(series(name.c_str()), *dir_ / name / chapter, std::nullopt);
  }

  static inline testing::TempDir* dir_ = nullptr;
};

// The number in the text tells which engine call produced it: ":1:" must survive the cache and the
// history, and ":2:" must replace it in both after the forced call.
TEST_F(TranslatePage, CacheThenSavedTranslationThenForceTranslatesAndRecordsAgain) {
  auto r = request("t-once");
  auto first = translate_page_impl(r);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].text, "t-once:1:Where are you going?");
  EXPECT_EQ((*first)[0].original, "Where are you going?");
  EXPECT_EQ(g_calls, 1);
  ASSERT_TRUE(translate_page_impl(r));
  EXPECT_EQ(g_calls, 1);  // the memory cache
  // With the memory cache empty, an unchanged call count can only mean that the answer came from
  // the history.
  forget_all();
  auto saved = translate_page_impl(r);
  ASSERT_TRUE(saved);
  EXPECT_EQ(texts_of(*saved), texts_of(*first));
  EXPECT_EQ(g_calls, 1);  // the saved translation
  r.force = true;
  auto forced = translate_page_impl(r);
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)[0].text, "t-once:2:Where are you going?");
  r.force = false;
  EXPECT_EQ(texts_of(*translate_page_impl(r)), texts_of(*forced));  // replaced in the cache
  forget_all();
  EXPECT_EQ(texts_of(*translate_page_impl(r)), texts_of(*forced));  // and saved again
  EXPECT_EQ(g_calls, 2);
  // Asks the history directly, with the recognized text as part of the question, to show that the
  // forced result replaced the first one.
  auto lookup = history::lookup(series(), chapter_key("Series", "Ch 1"), 1, "en", "t-once", "offline",
                                {"Where are you going?"}, {});
  ASSERT_TRUE(lookup);
  EXPECT_EQ(*lookup, texts_of(*forced));
}

TEST_F(TranslatePage, AbsentNullAndEmptyGlossariesAreOneRequest) {
  json args = {{"path", series()}, {"chapterIndex", 0},  {"pageIndex", 1},
               {"rtl", false},     {"target", "t-args"}, {"offline", true}};
  for (const char* glossary : {"absent", "null", "empty"}) {
    json a = args;
    if (glossary == std::string("null")) a["glossary"] = nullptr;
    if (glossary == std::string("empty")) a["glossary"] = json::array();
    auto r = call(a);
    ASSERT_TRUE(r) << glossary << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << glossary;
    EXPECT_EQ((*r)[0]["text"], "t-args:1:Where are you going?") << glossary;
    EXPECT_EQ((*r)[0].size(), 18u);
  }
  // Three payloads but one engine call: all three spellings lead to the same cache key.
  EXPECT_EQ(g_calls, 1);
  args["llm"] = nullptr;  // no language model
  EXPECT_TRUE(call(args));
  EXPECT_EQ(g_calls, 1);
}

TEST_F(TranslatePage, TwoTargetsRunInParallel) {
  ASSERT_TRUE(translate_page_impl(request("t-warm")));  // recognition cached
  // Each call waits inside the engine for the other.
  g_arrived = 0;
  // The warm-up call has already counted as an arrival. Without setting g_arrived back to 0, the
  // first of the two calls would meet the goal of 2 alone and the overlap would go unproven.
  g_meet = 2;
  // Both start as failures, so a thread that stored nothing would be noticed.
  Result<std::vector<TranslatedBubble>> a = fail(""), b = fail("");
  std::thread ta([&] { a = translate_page_impl(request("t-a")); });
  std::thread tb([&] { b = translate_page_impl(request("t-b")); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(g_most, 2);
  EXPECT_NE(texts_of(*a), texts_of(*b));
}

TEST_F(TranslatePage, ManySameKeyCallsOnTheBlockingPoolAllFinishWithOneTranslation) {
  ASSERT_TRUE(translate_page_impl(request("t-warm")));
  g_calls = 0;
  // Holds the first translation open long enough for other calls with the same key to arrive while
  // it is still running.
  g_delay_ms = 200;
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, good = 0;
  for (int i = 0; i < 32; ++i)
    runtime::blocking_pool().post([&] {
      auto r = translate_page_impl(request("t-crowd"));
      std::lock_guard lock(mu);
      ++done;
      good += r.ok();
      // Notified with the lock held: the waiting test cannot wake up, return and destroy cv while
      // this call is still using it.
      cv.notify_all();
    });
  std::unique_lock lock(mu);
  // The limit turns a deadlock, such as waiting calls filling the pool while the one they wait for
  // cannot go on, into a failed test.
  EXPECT_TRUE(cv.wait_for(lock, 120s, [&] { return done == 32; })) << done << " of 32 finished";
  EXPECT_EQ(good, 32);
  EXPECT_EQ(g_calls, 1);
  // A claim left behind would make later calls for this page wait for a result that never comes.
  EXPECT_EQ(page_cache_testing::claimed(), 0u);
}

TEST_F(TranslatePage, GlossaryOrderIsPartOfTheRequest) {
  auto r = request("t-gloss");
  r.glossary = {{"where", "dónde"}, {"going", "yendo"}};
  ASSERT_TRUE(translate_page_impl(r));
  ASSERT_TRUE(translate_page_impl(r));
  EXPECT_EQ(g_calls, 1);
  // The swap changes the cache key, so the memory cache misses.
  std::swap(r.glossary[0], r.glossary[1]);
  ASSERT_TRUE(translate_page_impl(r));
  EXPECT_EQ(g_calls, 1);  // same page terms, so the saved translation serves
  forget_all();
  // Emptying the cache alone would bring back the saved translation; force is what makes the
  // engine run a second time.
  r.force = true;
  ASSERT_TRUE(translate_page_impl(r));
  EXPECT_EQ(g_calls, 2);
}

TEST_F(TranslatePage, AfterAPageEditTheSameCallRecognizesAgain) {
  auto r = request("t-edit");
  auto before = translate_page_impl(r);
  ASSERT_TRUE(before);
  const auto recognitions = ocr::recognizer_testing::calls();
  ASSERT_TRUE(translate_page_impl(r));
  EXPECT_EQ(ocr::recognizer_testing::calls(), recognitions);
  // Raising the epoch makes the recognized text stale, so the page has to be read again.
  library::bump_epoch();
  auto after = translate_page_impl(r);
  ASSERT_TRUE(after);
  EXPECT_GT(ocr::recognizer_testing::calls(), recognitions);
  // The text contains the call number, so equality also shows that the engine did not run again:
  // the same words were read and the saved translation still applied.
  EXPECT_EQ(texts_of(*after), texts_of(*before));
}

TEST_F(TranslatePage, FailuresAreNeitherCachedNorSaved) {
  auto r = request("t-fail");
  // The series has a single chapter, so index 9 fails before anything is translated. The claim
  // taken for the page must still be released.
  r.chapter_index = 9;
  auto missing = translate_page_impl(r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "chapter not found");
  EXPECT_EQ(page_cache_testing::claimed(), 0u);

  // A stopped language-model server.
  std::string url;
  {
    // The server lives only within this block. Its address stays well formed, but nothing listens
    // there afterwards.
    testing::FakeLlm fake;
    url = fake.base();
  }
  r = request("t-offline");
  r.llm = llm::Engine{url, "m"};
  auto offline = translate_page_impl(r);
  ASSERT_FALSE(offline);
  EXPECT_NE(offline.error().find("llmOffline"), std::string::npos) << offline.error();
  EXPECT_FALSE(cached(page_key(r, library::EDIT_EPOCH.load())));
  EXPECT_FALSE(history::lookup(series(), chapter_key("Series", "Ch 1"), 1, "en", "t-offline", "llm",
                               {"Where are you going?"}, {}));
  EXPECT_EQ(page_cache_testing::size(), 0u);
}

TEST_F(TranslatePage, SystemServiceMessagesPassUnchanged) {
  ffi::use_bridge(testing::test_bridge());
  auto r = request("es");
  // Neither offline nor a language model is set, which leaves the system bridge as the back end.
  r.offline = false;
  auto ok = translate_page_impl(r);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(texts_of(*ok), (std::vector<std::string>{"es:Where are you going?"}));
  r.target = "missing";
  auto refused = translate_page_impl(r);
  ASSERT_FALSE(refused) << (refused->empty() ? "" : (*refused)[0].original);
  // The bridge answers "!notInstalled"; the mark is removed and the rest becomes the error as it
  // stands.
  EXPECT_EQ(refused.error(), "notInstalled");
  // Only the "es" page is in the cache; the refused one added no entry.
  EXPECT_EQ(page_cache_testing::size(), 1u);
}

TEST_F(TranslatePage, AnUndecodablePageImageStillAnswersWithoutShapes) {
  auto r = request("t-broken");
  r.path = series("Broken");
  r.page_index = 0;
  ASSERT_TRUE(ocr::ocr_page_impl(r.path, 0, 0, false, "en"));  // recognized while readable
  // The epoch is not raised, so the recognition made above stays valid and the text is available
  // although the image can no longer be decoded.
  dir_->file("Broken/Ch 1/001.png", "\x89PNG but not really");
  auto out = translate_page_impl(r);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), 1u);
  const auto& b = (*out)[0];
  EXPECT_EQ(b.text, "t-broken:1:Wait for me!");
  EXPECT_FALSE(b.shape);
  EXPECT_FALSE(b.free);
  // Without pixels to measure, the record carries fixed values: white paper, tone 255 and weight
  // 700.
  EXPECT_EQ(b.tone, 255);
  EXPECT_EQ(b.weight, 700);
  EXPECT_EQ(b.paper, (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_TRUE(cached(page_key(r, library::EDIT_EPOCH.load())));
}

TEST_F(TranslatePage, TheLanguageModelIsAskedOnceForTwoConcurrentCalls) {
  testing::FakeLlm fake;
  // The half-second delay keeps the first call waiting for its answer while the second arrives, so
  // the second must share that answer and not ask again.
  fake.script({{"path", "/v1/chat/completions"},
               {"delay", 0.5},
               {"body", {{"choices", {{{"message", {{"content", "1. Uno\n2. Dos\n3. Tres\n4. Cuatro"}}}}}}}}});
  PageRequest r;
  r.path = series();
  r.target = "es";
  r.target_name = "Spanish";
  r.llm = llm::Engine{fake.base(), "m"};
  Result<std::vector<TranslatedBubble>> a = fail(""), b = fail("");
  std::thread ta([&] { a = translate_page_impl(r); });
  std::thread tb([&] { b = translate_page_impl(r); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  int chats = 0;
  for (const auto& q : fake.requests()) chats += q["path"] == "/v1/chat/completions";
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(texts_of(*a), (std::vector<std::string>{"Uno", "Dos", "Tres", "Cuatro"}));
  EXPECT_EQ(texts_of(*b), texts_of(*a));
  // Balloons have shapes, the caption on open paper a free area; weights by stroke.
  std::vector<std::uint16_t> weights;
  for (const auto& t : *a) weights.push_back(t.weight);
  EXPECT_EQ(weights, (std::vector<std::uint16_t>{500, 700, 900, 700}));
  // Each bubble has one of the two and never both: a shape inside a balloon, a free area on open
  // paper.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE((*a)[i].shape && !(*a)[i].free) << i;
  EXPECT_TRUE(!(*a)[3].shape && (*a)[3].free) << nlohmann::ordered_json((*a)[3]).dump().substr(0, 300);
}

}  // namespace
}  // namespace varnel::translate
