/*
 * Drives the C interface of the translation bridge end to end. One plain test runs against the
 * platform the process starts with; the others go through a fixture that swaps in a scripted fake.
 * The fake answers status and batch calls from tables and a callback the test fills in, and
 * records what it was asked. It also runs its own thread as the main thread, taking queued steps
 * in order, so that the blocking prepare call can wait on one thread while windows open and close
 * on another. Window state is therefore reached through on_main.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "VarnelTranslate/platform.h"
#include "VarnelTranslate/varnel_translate.h"

namespace varnel::system_translate {
namespace {

// Copies the text before freeing it, since the caller owns what the bridge returns. The pointer
// must not be null, because std::string is built straight from it.
std::string take(char* s) {
  std::string out = s;
  varnel_translate_free(s);
  return out;
}

TEST(Bridge, LinuxAnswersAsASystemWithoutTheService) {
  EXPECT_EQ(varnel_translation_status("en", "de"), -1);
  EXPECT_EQ(take(varnel_translation_languages("en")), "[]");
  // Malformed input still gives "!unavailable" here, not "!bad input", so a missing service is
  // reported ahead of any fault in the text.
  EXPECT_EQ(take(varnel_translate("en", "de", "not json")), "!unavailable");
  EXPECT_EQ(take(varnel_translate("en", "de", "[\"Hello\"]")), "!unavailable");
  EXPECT_EQ(varnel_translation_prepare("en", "de"), -1);
  varnel_translate_free(nullptr);
}

// A platform with a scripted service and a main thread of its own.
class FakePlatform : public Platform {
 public:
  FakePlatform() : main_([this] { loop(); }) {}
  // An empty function is the stop signal. It queues behind the steps already posted, so those
  // still run before the join returns.
  ~FakePlatform() override {
    post_main(nullptr);
    main_.join();
  }

  bool service_present() override { return true; }
  // The code is the part before the first hyphen and the identifier stays whole: "zh-Hans" gives
  // "zh" and "zh-Hans", while "de" gives "de" twice. An empty id has no code.
  Language language(std::string_view id) override {
    std::string s(id);
    auto code = s.substr(0, s.find('-'));
    return {code.empty() ? std::nullopt : std::optional(code), s};
  }
  Availability status(const Language& from, const Language& to) override {
    std::lock_guard l(mu_);
    // Recorded before the lookup, so pairs missing from the table show up in asked too.
    asked.push_back(to.minimal_identifier);
    auto it = pairs.find(from.minimal_identifier + ">" + to.minimal_identifier);
    return it == pairs.end() ? Availability::Unsupported : it->second;
  }
  std::vector<Language> supported_languages() override { return supported; }
  Batch translate(const Language&, const Language&, const std::vector<Request>& r) override {
    requests = r;
    // A test has to set answer before a batch gets this far, as calling an empty std::function
    // throws.
    return answer(r);
  }
  void post_main(std::function<void()> step) override {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(step));
    cv_.notify_all();
  }
  struct FakeWindow : Window {
    std::atomic<int> fronted{0};
    WindowSpec spec;
    std::atomic<bool> open{true};
    void make_key_and_order_front() override { ++fronted; }
    void close() override {
      // Marked closed before the callback runs, so whoever the callback releases already sees open
      // as false.
      open = false;
      spec.will_close();
    }
  };
  std::shared_ptr<Window> open_window(WindowSpec spec) override {
    auto w = std::make_shared<FakeWindow>();
    w->spec = std::move(spec);
    windows.push_back(w);
    return w;
  }
  void activate_ignoring_other_apps() override {}

  // Runs f on the fake main thread and waits for it, which is why capturing locals by reference
  // works. Calling it from a step already on that thread would wait forever.
  void on_main(std::function<void()> f) {
    std::promise<void> p;
    post_main([&] {
      f();
      p.set_value();
    });
    p.get_future().wait();
  }

  std::map<std::string, Availability> pairs;
  std::vector<Language> supported;
  std::vector<std::string> asked;
  std::vector<Request> requests;
  std::function<Batch(const std::vector<Request>&)> answer;
  std::vector<std::shared_ptr<FakeWindow>> windows;  // main thread only

 private:
  void loop() {
    for (;;) {
      std::function<void()> step;
      {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return !queue_.empty(); });
        step = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!step) return;
      // The lock has ended by now, so a step may call post_main or status, which take the same
      // non-recursive mutex.
      step();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  // Declared last because members are built in order: the thread starts in the constructor and
  // uses the mutex, the condition variable and the queue at once.
  std::thread main_;
};

// Each test gets a fresh fake with its own thread. TearDown puts the old platform back before the
// fake is destroyed, so the bridge is not left pointing at a dead object.
class BridgeFake : public ::testing::Test {
 protected:
  void SetUp() override { old_ = set_platform_for_testing(&fake_); }
  void TearDown() override { set_platform_for_testing(old_); }
  FakePlatform fake_;
  Platform* old_ = nullptr;
};

TEST_F(BridgeFake, RefusesBatchesThatAreNotArraysOfStrings) {
  fake_.answer = [](const std::vector<Request>&) { return Batch{}; };
  for (const char* bad : {"{\"a\": 1}", "[1]", "", "[\"ok\", null]", "[\"\xFF\"]"})
    EXPECT_EQ(take(varnel_translate("en", "de", bad)), "!bad input") << bad;
  // Not even the good "ok" beside the null was passed on: one bad element refuses the whole batch.
  EXPECT_TRUE(fake_.requests.empty());
  EXPECT_EQ(take(varnel_translate("en", "de", "[]")), "[]");
}

TEST_F(BridgeFake, PlacesResponsesByTheirIndex) {
  fake_.answer = [](const std::vector<Request>& r) {
    Batch b;
    // Only "2" and "0" name a slot among three inputs. Slot 1 has no response and keeps its source
    // text "two"; the index past the end, the non-number and the missing identifier are ignored.
    b.responses = {{"2", "drei"}, {"0", "eins"}, {"9", "x"}, {"a", "y"}, {std::nullopt, "z"}};
    return b;
  };
  EXPECT_EQ(take(varnel_translate("en", "de", R"(["one","two","three"])")), R"(["eins","two","drei"])");
  ASSERT_EQ(fake_.requests.size(), 3u);
  EXPECT_EQ(fake_.requests[1].client_identifier, "1");
  EXPECT_EQ(fake_.requests[1].source_text, "two");

  // With the flag set the answer is the fixed word and the message "gone" is dropped; without it,
  // the message itself follows the exclamation mark.
  fake_.answer = [](const std::vector<Request>&) { return Batch{{}, BatchError{true, "gone"}}; };
  EXPECT_EQ(take(varnel_translate("en", "de", R"(["a"])")), "!notInstalled");
  fake_.answer = [](const std::vector<Request>&) { return Batch{{}, BatchError{false, "The model failed."}}; };
  EXPECT_EQ(take(varnel_translate("en", "de", R"(["a"])")), "!The model failed.");
}

TEST_F(BridgeFake, StatusAndTheDeduplicatedLanguageList) {
  fake_.pairs = {{"en>de", Availability::Installed},
                 {"en>fr", Availability::Supported},
                 {"en>it", Availability::Other},
                 {"zh-Hans>en", Availability::Supported}};
  EXPECT_EQ(varnel_translation_status("en", "de"), 2);
  EXPECT_EQ(varnel_translation_status("en", "fr"), 1);
  EXPECT_EQ(varnel_translation_status("en", "it"), 0);
  EXPECT_EQ(varnel_translation_status("en", "xx"), 0);
  fake_.supported = {{"en", "en"}, {"en", "en-GB"}, {"de", "de"},      {"fr", "fr"},     {"de", "de"},
                     {"it", "it"}, {"ja", "ja"},    {"zh", "zh-Hans"}, {"zh", "zh-Hant"}};
  fake_.asked.clear();
  EXPECT_EQ(take(varnel_translation_languages("en")), R"([{"id":"de","status":2},{"id":"fr","status":1}])");
  // "en" and "en-GB" share the source's code and are not asked. The second "de" is skipped, yet
  // both "zh" entries are asked, so duplicates are judged by the full identifier. Those with
  // status 0 are then left out of the list.
  EXPECT_EQ(fake_.asked, (std::vector<std::string>{"de", "fr", "it", "ja", "zh-Hans", "zh-Hant"}));
  EXPECT_EQ(take(varnel_translation_languages("zh-Hans")), R"([{"id":"en","status":1}])");
  // The first of two equal identifiers is the one asked, even when unlisted.
  fake_.supported = {{"de", "de"}, {"de", "de"}};
  fake_.pairs["en>de"] = Availability::Unsupported;
  fake_.asked.clear();
  EXPECT_EQ(take(varnel_translation_languages("en")), "[]");
  EXPECT_EQ(fake_.asked.size(), 1u);
}

TEST_F(BridgeFake, PrepareWaitsForItsOneWindow) {
  fake_.pairs = {{"en>de", Availability::Supported}, {"en>ja", Availability::Installed}};
  // Prepare blocks until its window closes, so it needs a thread of its own.
  auto first = std::async(std::launch::async, [] { return varnel_translation_prepare("en", "de"); });
  std::shared_ptr<FakePlatform::FakeWindow> w;
  while (!w) {
    fake_.on_main([&] {
      if (!fake_.windows.empty()) w = fake_.windows[0];
    });
  }
  EXPECT_EQ(w->spec.title, "Translation languages");
  EXPECT_EQ(w->spec.width, 380);
  EXPECT_EQ(w->spec.height, 140);
  EXPECT_EQ(w->spec.config.target.minimal_identifier, "de");
  // A second call while it is open answers at once with its own pair.
  EXPECT_EQ(varnel_translation_prepare("en", "ja"), 2);
  EXPECT_GE(w->fronted.load(), 2);
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The download ends; the view closes the window; the first caller goes on.
  fake_.pairs["en>de"] = Availability::Installed;
  fake_.on_main([&] { w->spec.done(); });
  EXPECT_EQ(first.get(), 2);
  EXPECT_FALSE(w->open);
  fake_.on_main([&] { w->spec.will_close(); });  // closing again runs nothing twice

  // The close button releases a waiting caller as well; a new window opens.
  auto again = std::async(std::launch::async, [] { return varnel_translation_prepare("en", "de"); });
  // The closed first window stays in the vector, so a size of two means the new one is there and
  // index 1 is valid.
  for (bool opened = false; !opened;) fake_.on_main([&] { opened = fake_.windows.size() == 2; });
  fake_.on_main([&] { fake_.windows[1]->close(); });
  // The result is the pair's status after closing, which is still Installed from the step above,
  // not a sign of how the window was closed.
  EXPECT_EQ(again.get(), 2);
}

}  // namespace
}  // namespace varnel::system_translate
