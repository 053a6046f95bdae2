// The system translation service through the scripted bridge: the wrappers,
// the commands, and the bubble-text translation that goes through it.
#include "translate/system_translation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "shell/dispatcher.h"
#include "tests/library/fixture.h"
#include "tests/translate/test_bridge.h"
#include "translate/machine_text.h"
#include "translate/names.h"

namespace varnel::translate {
namespace {

using namespace std::chrono_literals;

class CommandsEnv : public ::testing::Environment {
 public:
  void SetUp() override { register_system_translation_commands(); }
};
// The initialiser runs at start-up, in time for the commands to be registered ahead of the first
// test. GoogleTest takes ownership of the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new CommandsEnv);

// Turns the dispatcher's callback into a return value: the callback fills the promise and the
// future waits for it, whether the answer comes at once or from another thread. An unknown name
// comes back as an error without any wait.
Result<json> call(const std::string& name, const json& payload) {
  std::promise<Result<json>> p;
  auto f = p.get_future();
  if (!dispatcher::handle(name, &payload, [&p](Result<json> r) { p.set_value(std::move(r)); }))
    return fail("unknown command");
  if (f.wait_for(10s) != std::future_status::ready) return fail("timed out");
  return f.get();
}

class SystemTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffi::use_bridge(varnel::testing::test_bridge());
    reset_names_ForTesting();
  }
  void TearDown() override {
    ffi::use_bridge(nullptr);
    reset_names_ForTesting();
    EXPECT_EQ(varnel::testing::test_bridge_texts_out(), 0);  // every reply was given back
  }
};

TEST_F(SystemTranslationTest, StatusAndPrepareWords) {
  // The payload names no source, so the target alone picks the word, and both commands must give
  // the same one. The call after the loop is the reverse: a source without a target is refused.
  const std::pair<const char*, const char*> cases[] = {
      {"de", "unsupported"}, {"fr", "download"}, {"es", "installed"}, {"ja", "unavailable"}, {"ko", "unavailable"}};
  for (const auto& [target, word] : cases) {
    for (const char* command : {"translation_status", "translation_prepare"}) {
      auto r = call(command, {{"target", target}});
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, word) << command << " " << target;
    }
  }
  auto missing = call("translation_status", {{"source", "en"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("missing required key target"), std::string::npos) << missing.error();
}

TEST_F(SystemTranslationTest, NulInACodeNeverReachesTheBridge) {
  // The length 3 keeps the NUL in the string; without it the literal would end at e. The
  // translate_with call below has the NUL in the target instead.
  json with_nul = {{"source", std::string("e\0n", 3)}, {"target", "es"}};
  for (const char* command : {"translation_status", "translation_prepare", "translation_languages"}) {
    auto r = call(command, with_nul);
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), "A language code can't hold a NUL character.");
  }
  auto t = translate_with({"Hello"}, "en", std::string("e\0s", 3), {}, false);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "A language code can't hold a NUL character.");
}

TEST_F(SystemTranslationTest, LanguageList) {
  auto r = call("translation_languages", json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  // dump() throws on invalid UTF-8, so the U+FFFD in the third id must already be in the value.
  EXPECT_EQ(r->dump(), R"([{"id":"zh-Hans","status":"installed"},{"id":"pt-BR","status":"download"},)"
                       "{\"id\":\"x\ufffd\",\"status\":\"unavailable\"}]");
  for (const char* source : {"bad", "nostatus"}) EXPECT_TRUE(languages(source).empty()) << source;
}

TEST_F(SystemTranslationTest, RequestWithNulGoesAsEmptyText) {
  // The six characters hold a NUL after the a. The bridge must see an empty request, not one cut
  // off at the NUL.
  EXPECT_EQ(ffi::translate("en", "es", std::string("[\"a\0\"]", 6)), "!bad input");
  EXPECT_EQ(varnel::testing::test_bridge_last_request(), "");
}

TEST_F(SystemTranslationTest, BubbleTextsThroughTheBridge) {
  // From plain en the three texts with words go out joined as one sentence, while ?! is neither
  // sent nor changed. The one reply is then split over the three places at word ends, not where
  // the original breaks were: "you" moves to the second text.
  auto runs = translate_with({"I told you", "that he would", "?!", "come back."}, "en", "es", {}, false);
  ASSERT_TRUE(runs.ok()) << runs.error();
  EXPECT_EQ(varnel::testing::test_bridge_last_request(), R"(["I told you that he would come back."])");
  EXPECT_EQ(*runs, (Texts{"es:I told", "you that he would", "?!", "come back."}));

  // With en-US the texts aren't joined: each goes out as its own entry.
  auto regional = translate_with({"I told you", "that he would"}, "en-US", "es", {}, false);
  ASSERT_TRUE(regional.ok());
  EXPECT_EQ(varnel::testing::test_bridge_last_request(), R"(["I told you","that he would"])");

  const std::pair<Texts, std::string> failures[] = {
      {{"notInstalled"}, "notInstalled"},
      {{"short", "two"}, "translation count mismatch"},
  };
  for (const auto& [texts, message] : failures) {
    auto r = translate_with(texts, "es", "fr", {}, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
  }
  // A reply that can't be read as the expected JSON must come back as a failed result with the
  // library's own message, not as an exception.
  for (const char* reply : {"garbled", "numbers", "empty"}) {
    auto r = translate_with({reply}, "es", "fr", {}, false);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("[json.exception.")) << r.error();
  }

  auto quoted = translate_with({"say \"hi\"", "a\tb"}, "es", "fr", {}, false);
  ASSERT_TRUE(quoted.ok());
  // In this raw literal the tab is JSON's escape, a backslash and a t; the result below has a real
  // tab again.
  EXPECT_EQ(varnel::testing::test_bridge_last_request(), R"(["say \"hi\"","a\tb"])");
  EXPECT_EQ(*quoted, (Texts{"fr:say \"hi\"", "fr:a\tb"}));
}

TEST(SystemTranslationAbsent, AnswersLikeASystemWithoutTheService) {
  ffi::use_bridge(nullptr);
  EXPECT_EQ(*call("translation_status", {{"target", "es"}}), "unavailable");
  EXPECT_EQ(*call("translation_prepare", {{"source", "ja"}, {"target", "es"}}), "unavailable");
  EXPECT_EQ(call("translation_languages", {{"source", "en"}})->dump(), "[]");
  auto t = translate_with({"Hello"}, "en", "es", {}, false);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "unavailable");
}

TEST(OpenTranslationSettings, StartsTheDesktopSettingsOrSaysThereAreNone) {
  varnel::testing::TempDir bin;
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  // With only an empty folder on PATH no settings program can be found.
  setenv("PATH", bin.path().c_str(), 1);
  auto none = call("open_translation_settings", json::object());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "This desktop has no language and region settings to open.");

  auto seen = bin.path() / "seen";
  auto program = bin.path() / "gnome-control-center";
  // The script writes its arguments, each followed by a bar, under a second name and then renames
  // the file, so seen is complete once it exists. mv has a full path because PATH holds only the
  // test's folder.
  std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << seen.string() << ".tmp'; /bin/mv '" << seen.string()
                         << ".tmp' '" << seen.string() << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto opened = call("open_translation_settings", json::object());
  // Restored before the assertion below, which leaves the test when it fails.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_TRUE(opened->is_null());
  // The program is a process of its own and may finish after the command has answered. The wait
  // gives up after 500 × 10 ms, about 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(seen); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(seen);
  std::string args((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(args, "region|");
}

}  // namespace
}  // namespace varnel::translate
